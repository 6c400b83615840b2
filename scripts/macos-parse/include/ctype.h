// Linux's <ctype.h>, plus the character-class bits that macOS's <ctype.h>
// defines (its rune table's classes; the C++ library's ctype<char> masks are
// made of them on Apple systems). The locale-taking classifiers are functions
// there, which the C++ library calls with a null locale for the C locale;
// Linux's macros for them would read through that null pointer.
#include_next <ctype.h>

#ifndef MACOS_PARSE_CTYPE_H
#define MACOS_PARSE_CTYPE_H

#undef isalnum_l
#undef isalpha_l
#undef isblank_l
#undef iscntrl_l
#undef isdigit_l
#undef isgraph_l
#undef islower_l
#undef isprint_l
#undef ispunct_l
#undef isspace_l
#undef isupper_l
#undef isxdigit_l
#undef tolower_l
#undef toupper_l

#define _CTYPE_A 0x00000100L
#define _CTYPE_C 0x00000200L
#define _CTYPE_D 0x00000400L
#define _CTYPE_G 0x00000800L
#define _CTYPE_L 0x00001000L
#define _CTYPE_P 0x00002000L
#define _CTYPE_S 0x00004000L
#define _CTYPE_U 0x00008000L
#define _CTYPE_X 0x00010000L
#define _CTYPE_B 0x00020000L
#define _CTYPE_R 0x00040000L
#define _CTYPE_I 0x00080000L
#define _CTYPE_T 0x00100000L
#define _CTYPE_Q 0x00200000L

#endif
