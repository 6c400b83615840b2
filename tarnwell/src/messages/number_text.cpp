#include "messages/number_text.h"

#include <fast_float/fast_float.h>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tarnwell::number_text {

namespace {

// std::to_chars finds the shortest round-trip digits (nearest the exact value
// on a tie of length); only their layout is decided here.
template <class F>
void append_float(std::string& out, F value, int lo, int hi) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[40];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[n++] = *p++;
  }
  ++p;  // 'e'
  const bool exp_neg = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (exp_neg) e = -e;

  if (e < lo || e > hi) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    out += std::to_string(e < 0 ? -e : e);
  } else if (e < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (n <= e + 1) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(e + 1 - n), '0');
    out += ".0";
  } else {
    out.append(digits, static_cast<std::size_t>(e + 1));
    out += '.';
    out.append(digits + e + 1, static_cast<std::size_t>(n - e - 1));
  }
}

}  // namespace

void append_shortest(std::string& out, double value, int lo, int hi) { append_float(out, value, lo, hi); }

void append_shortest(std::string& out, float value, int lo, int hi) { append_float(out, value, lo, hi); }

// Decimal text (sign, integer digits, fraction digits, exponent) to the
// nearest double. Returns nullopt when the value is too large for a double.
std::optional<double> decimal_to_double(bool negative, std::string_view int_digits,
                                        std::string_view frac_digits, std::int64_t exp10) {
  // Significant digits beyond this many only decide rounding through a
  // single sticky digit: no halfway point between doubles needs more.
  constexpr std::size_t kKeep = 800;
  const double zero = negative ? -0.0 : 0.0;
  const std::size_t total = int_digits.size() + frac_digits.size();
  auto digit_at = [&](std::size_t k) {
    return k < int_digits.size() ? int_digits[k] : frac_digits[k - int_digits.size()];
  };
  std::size_t z = 0;
  while (z < total && digit_at(z) == '0') ++z;
  if (z == total) return zero;
  // value = 0.DDD... x 10^point
  const std::int64_t point =
      static_cast<std::int64_t>(int_digits.size()) - static_cast<std::int64_t>(z) + exp10;
  if (point > 310) return std::nullopt;
  if (point < -400) return zero;

  std::array<char, kKeep + 32> buf;
  std::size_t m = 0;
  buf[m++] = negative ? '-' : '0';  // '0' keeps the layout uniform
  const std::size_t first_digit = m;
  std::size_t k = z;
  for (; k < total && m - first_digit < kKeep; ++k) buf[m++] = digit_at(k);
  for (; k < total; ++k) {
    if (digit_at(k) != '0') {
      buf[m++] = '1';
      break;
    }
  }
  const auto used = static_cast<std::int64_t>(m - first_digit);
  buf[m++] = 'e';
  auto res = std::to_chars(buf.data() + m, buf.data() + buf.size(), point - used);
  m = static_cast<std::size_t>(res.ptr - buf.data());

  // fast_float rounds correctly on every platform (the standard library's
  // floating-point from_chars is missing from some). Versions differ on
  // whether a value out of range is flagged; only the decimal point tells
  // which way it left the range.
  double value = 0.0;
  const char* begin = buf.data() + (negative ? 0 : 1);
  const auto parsed = fast_float::from_chars(begin, buf.data() + m, value);
  if (parsed.ec == std::errc::result_out_of_range || std::isinf(value)) {
    if (point > 0) return std::nullopt;
    return zero;
  }
  return value;
}

}  // namespace tarnwell::number_text
