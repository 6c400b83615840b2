// The locale-taking variants of macOS's C library (xlocale(3) and the
// printf_l(3), scanf_l(3), wcrtomb_l and mbrtowc_l family), as far as Linux's
// C library lacks them: the C++ library includes this header on Apple
// systems. The rest of the family (strtod_l, isdigit_l, ...) Linux's C
// library declares with the same parameters.
#pragma once

#include <locale.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

int ___mb_cur_max_l(locale_t);
#define MB_CUR_MAX_L(loc) ((size_t)___mb_cur_max_l(loc))

struct lconv* localeconv_l(locale_t);

int snprintf_l(char*, size_t, locale_t, const char*, ...) __attribute__((format(printf, 4, 5)));
int asprintf_l(char**, locale_t, const char*, ...) __attribute__((format(printf, 3, 4)));
int sprintf_l(char*, locale_t, const char*, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf_l(char*, size_t, locale_t, const char*, va_list) __attribute__((format(printf, 4, 0)));
int sscanf_l(const char*, locale_t, const char*, ...) __attribute__((format(scanf, 3, 4)));

wint_t btowc_l(int, locale_t);
int wctob_l(wint_t, locale_t);
size_t mbrlen_l(const char*, size_t, mbstate_t*, locale_t);
size_t mbrtowc_l(wchar_t*, const char*, size_t, mbstate_t*, locale_t);
int mbtowc_l(wchar_t*, const char*, size_t, locale_t);
size_t mbsrtowcs_l(wchar_t*, const char**, size_t, mbstate_t*, locale_t);
size_t mbsnrtowcs_l(wchar_t*, const char**, size_t, size_t, mbstate_t*, locale_t);
size_t wcrtomb_l(char*, wchar_t, mbstate_t*, locale_t);
size_t wcsnrtombs_l(char*, const wchar_t**, size_t, size_t, mbstate_t*, locale_t);

#ifdef __cplusplus
}
#endif
