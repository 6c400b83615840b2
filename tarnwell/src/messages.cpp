// Control-message reader and message writer.
//
// The reader is a single pass over the frame's bytes. Every error text and
// the place where its position stands is part of what the client sees, so the
// reader decides exactly which byte it has taken when it fails: an unexpected
// byte that it only looked at counts as taken ("peek" errors below).
#include "messages.h"
#include "messages_detail.h"

#include <fast_float/fast_float.h>
#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace tarnwell {

namespace {

// enter() raises the depth before comparing, so 127 nested brackets are accepted and the 128th
// fails. The top-level object or array taken by read_message counts as the first level.
constexpr int kMaxDepth = 127;

// ---- number and string layout -----------------------------------------------

// Lays out the shortest round-trip digits of a finite, non-zero float:
// exponent form outside [lo, hi], else plain decimal with at least one digit
// after the point.
template <class F>
void append_float(std::string& out, F value, int lo, int hi) {
  // Zero is written directly, with its sign kept, as 0.0 or -0.0; the digit split below is only
  // reached for non-zero values.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back to the same
  // value, in the form d[.ddd]e±XX, for example 1.2345e+02 or 5e-07.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // digits holds the significand without its point and n counts them: 1.2345e+02 gives digits
  // 12345, n = 5, and e = 2 after the exponent is read.
  char digits[40];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[n++] = *p++;
  }
  // The exponent always carries a sign after the 'e', so the sign byte is skipped unconditionally
  // and the remaining digits are read as a decimal number.
  ++p;  // 'e'
  const bool exp_neg = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (exp_neg) e = -e;

  // Outside the range the exponent is written without leading zeros: with lo = -5, 5e-07 becomes
  // 5e-7 and 1.5e+20 becomes 1.5e+20.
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

// Encodes a code point as one to four UTF-8 bytes, chosen by its range. unicode_escape only passes
// values outside the surrogate range, at most 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at s[0..n) (n >= 1, s[0] >= 0x80),
// or 0 with `bad` set to the number of bytes up to and including the first
// byte that makes it ill-formed (n when the text ends first).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t& bad) {
  // Lead bytes 0x80–0xC1 and 0xF5–0xFF are rejected with bad = 1. For some leads the allowed
  // second-byte range is narrowed: E0 needs A0 or more, ED at most 9F, F0 at least 90 and F4 at
  // most 8F. Example: E0 80 fails with bad = 2.
  const unsigned char c = s[0];
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  // Continuation bytes are checked in order. When the text ends first, bad is the whole remaining
  // length: E2 82 with n = 2 gives bad = 2.
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= n) {
      bad = n;
      return 0;
    }
    const unsigned char b = s[k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k + 1;
      return 0;
    }
  }
  return len;
}

bool shown_as_escape(UChar32 cp) {
  switch (u_charType(cp)) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

void append_rendered_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0x80) {
      std::size_t bad = 0;
      len = utf8_sequence(p + i, n - i, bad);
      if (len == 0) {  // decoded strings are well-formed; be safe anyway
        cp = 0xFFFD;
        len = bad;
      } else {
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (shown_as_escape(static_cast<UChar32>(cp))) {
          out += "\\u{";
          char hex[8];
          int h = 0;
          do {
            hex[h++] = kHex[cp & 0xF];
            cp >>= 4;
          } while (cp != 0);
          while (h > 0) out += hex[--h];
          out += '}';
        } else {
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out += '"';
}

// Writes a JSON string: \" \\ \b \t \n \f \r, \u00xx for other bytes below
// 0x20, every other byte as it is.
void append_json_string(std::string& out, std::string_view s) {
  // run marks the start of the stretch of bytes not yet copied, so unchanged bytes go out in one
  // append per stretch. For a"b the output is a, then \", then b.
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// ---- values met by the reader -----------------------------------------------

enum class Kind { Null, Bool, UInt, NegInt, Float, String, Seq, Map };

// What the reader keeps of a value whose content matters (field values, the
// tag, a top-level scalar). Containers are kept as their kind only.
struct Scalar {
  // Only the member that matches kind is meaningful. uint holds non-negative integers, neg holds
  // negative ones down to INT64_MIN, and real holds fractions, exponents and integers that
  // overflow.
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;
  std::int64_t neg = 0;
  double real = 0.0;
  std::string text;
};

// "boolean `true`", "integer `5`", "string \"abc\"", "null", ...
std::string unexpected(const Scalar& v) {
  std::string out;
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.uint) + "`";
    case Kind::NegInt: return "integer `" + std::to_string(v.neg) + "`";
    case Kind::Float:
      out = "floating point `";
      // Floats in messages use the same layout as format_f64: plain decimal for exponents -5..15.
      append_float(out, v.real, -5, 15);
      out += '`';
      return out;
    case Kind::String:
      out.reserve(v.text.size() + 10);
      out = "string ";
      append_rendered_string(out, v.text);
      return out;
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
  }
  return out;
}

// Builds, for example, "invalid type: integer `5`, expected a string".
std::string invalid_type(const Scalar& v, std::string_view expected) {
  std::string out = "invalid type: ";
  out += unexpected(v);
  out += ", expected ";
  out += expected;
  return out;
}

// Decimal text (sign, integer digits, fraction digits, exponent) to the
// nearest double. Returns nullopt when the value is too large for a double.
std::optional<double> decimal_to_double(bool negative, std::string_view int_digits,
                                        std::string_view frac_digits, std::int64_t exp10) {
  // Significant digits beyond this many only decide rounding through a
  // single sticky digit: no halfway point between doubles needs more.
  constexpr std::size_t kKeep = 800;
  // A decimal whose digits are all zeros gives a zero with the sign of the text.
  const double zero = negative ? -0.0 : 0.0;
  const std::size_t total = int_digits.size() + frac_digits.size();
  auto digit_at = [&](std::size_t k) {
    return k < int_digits.size() ? int_digits[k] : frac_digits[k - int_digits.size()];
  };
  // Leading zeros are skipped across both digit runs. With int 0, frac 00123 and exp10 0, the
  // combined digits are 000123, so z = 3 and point = 1 - 3 + 0 = -2, giving 0.123 × 10^-2.
  std::size_t z = 0;
  while (z < total && digit_at(z) == '0') ++z;
  if (z == total) return zero;
  // value = 0.DDD... x 10^point
  const std::int64_t point =
      static_cast<std::int64_t>(int_digits.size()) - static_cast<std::int64_t>(z) + exp10;
  // Past 10^309 the value exceeds every finite double, so it is reported as too large. Below
  // 10^-400 it lies under the smallest subnormal and becomes a signed zero. Values between these
  // bounds are left to the parser.
  if (point > 310) return std::nullopt;
  if (point < -400) return zero;

  // The buffer receives an optional sign, at most kKeep digits, one sticky 1 if any later digit is
  // non-zero, and then the exponent point - used, so the digits read as an integer. Digits 123
  // with point -2 give 123e-5.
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
  // The placeholder '0' written for positive values is skipped, so the parser starts at the first
  // digit.
  const char* begin = buf.data() + (negative ? 0 : 1);
  const auto parsed = fast_float::from_chars(begin, buf.data() + m, value);
  // An overflow only happens with a positive decimal point, which is reported as too large. Any
  // other range failure is an underflow and returns a signed zero.
  if (parsed.ec == std::errc::result_out_of_range || std::isinf(value)) {
    if (point > 0) return std::nullopt;
    return zero;
  }
  return value;
}

// ---- the reader ---------------------------------------------------------------

class Reader {
 public:
  // i_ is the next untaken byte. Each failing method stores exactly one error in error_ and
  // returns false, and every caller returns at the first false.
  explicit Reader(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  // Moves the stored error out; it is meaningful only after a method has returned false.
  ParseError take_error() { return std::move(error_); }

  // Skips whitespace; true when a byte follows.
  bool skip_ws() {
    while (i_ < n_) {
      const unsigned char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++i_;
    }
    return false;
  }

  // Error positioned just after the bytes taken so far.
  bool fail(std::string message) { return fail_at(std::move(message), i_); }
  // Error positioned just after the byte looked at (at the end when none).
  bool fail_peek(std::string message) { return fail_at(std::move(message), i_ < n_ ? i_ + 1 : n_); }
  bool fail_at(std::string message, std::size_t pos) {
    error_.message = std::move(message);
    error_.line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < pos; ++k) {
      if (s_[k] == '\n') {
        ++error_.line;
        line_start = k + 1;
      }
    }
    error_.column = pos - line_start;
    return false;
  }
  bool fail_unpositioned(std::string message) {
    error_ = ParseError{std::move(message), 0, 0};
    return false;
  }

  // One value of any kind; `out` (when given) receives what is kept of it.
  bool value(Scalar* out) {
    if (!skip_ws()) return fail_peek("EOF while parsing a value");
    switch (s_[i_]) {
      case 'n':
        ++i_;
        // The first letter is already taken. nul followed by the end of text fails with EOF, and
        // nulx fails with expected ident, positioned after the x.
        if (!ident("ull")) return false;
        if (out) out->kind = Kind::Null;
        return true;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        if (out) {
          out->kind = Kind::Bool;
          out->boolean = true;
        }
        return true;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        if (out) {
          out->kind = Kind::Bool;
          out->boolean = false;
        }
        return true;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return number(out);
      case '"':
        ++i_;
        if (out) {
          out->kind = Kind::String;
          std::string_view view;
          if (!string_body(&out->text, &view)) return false;
          // Without escapes the view points into the input and must be copied. With escapes it
          // already refers to out->text.
          if (view.data() != out->text.data()) out->text.assign(view);
          return true;
        }
        return string_body(nullptr, nullptr);
      case '[':
        // Containers are checked for well-formedness and nesting depth, but only their kind is
        // kept.
        if (!enter()) return false;
        if (!skip_array()) return false;
        leave();
        if (out) out->kind = Kind::Seq;
        return true;
      case '{':
        if (!enter()) return false;
        if (!skip_object()) return false;
        leave();
        if (out) out->kind = Kind::Map;
        return true;
      default:
        return fail_peek("expected value");
    }
  }

  // At '[' or '{': takes the bracket unless it opens one level too many.
  bool enter() {
    // On failure the bracket stays untaken, and fail_peek positions the error just after it.
    if (++depth_ > kMaxDepth) return fail_peek("recursion limit exceeded");
    ++i_;
    return true;
  }
  void leave() { --depth_; }

  // After '[': elements up to and including ']'.
  bool skip_array() {
    // The first element needs no comma. After a comma, a closing bracket is reported as a trailing
    // comma, positioned after the bracket.
    bool first = true;
    for (;;) {
      if (!skip_ws()) return fail_peek("EOF while parsing a list");
      const unsigned char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (!first) {
        if (c != ',') return fail_peek("expected `,` or `]`");
        ++i_;
        if (!skip_ws()) return fail_peek("EOF while parsing a value");
        if (s_[i_] == ']') return fail_peek("trailing comma");
      }
      first = false;
      if (!value(nullptr)) return false;
    }
  }

  // After '{': members up to and including '}'.
  bool skip_object() {
    bool first = true;
    for (;;) {
      // Keys are validated but not kept. next_key leaves the closing brace untaken and sets
      // at_end_, so it is taken here.
      if (!next_key(first, nullptr, nullptr)) return false;
      if (at_end_) {
        ++i_;
        return true;
      }
      if (!colon()) return false;
      if (!value(nullptr)) return false;
    }
  }

  // Before a member key (or the closing brace). Sets at_end_ and leaves the
  // brace untaken when the object ends; else reads the key.
  bool next_key(bool& first, std::string* scratch, std::string_view* key) {
    at_end_ = false;
    if (!skip_ws()) return fail_peek("EOF while parsing an object");
    unsigned char c = s_[i_];
    if (c == '}') {
      at_end_ = true;
      return true;
    }
    if (!first) {
      if (c != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      if (!skip_ws()) return fail_peek("EOF while parsing a value");
      c = s_[i_];
    }
    first = false;
    if (c == '"') {
      ++i_;
      return string_body(scratch, key);
    }
    // A brace right after a comma is reported separately from other non-string keys.
    if (c == '}') return fail_peek("trailing comma");
    return fail_peek("key must be a string");
  }

  bool colon() {
    if (!skip_ws()) return fail_peek("EOF while parsing an object");
    if (s_[i_] != ':') return fail_peek("expected `:`");
    ++i_;
    return true;
  }

  // After the opening quote: reads up to and including the closing quote.
  // With `scratch`, `result` receives the decoded text (a view of the input
  // when there are no escapes, else of *scratch).
  bool string_body(std::string* scratch, std::string_view* result) {
    // The inner loop skips plain printable ASCII and stops at a quote, backslash, control byte or
    // non-ASCII byte. run marks the first byte not yet copied into scratch, and escaped records
    // whether scratch, rather than the input, holds the text.
    const std::size_t start = i_;
    std::size_t run = i_;
    bool escaped = false;
    if (scratch) scratch->clear();
    for (;;) {
      while (i_ < n_) {
        const unsigned char c = s_[i_];
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      if (i_ == n_) return fail("EOF while parsing a string");
      const unsigned char c = s_[i_];
      if (c == '"') {
        if (scratch) {
          if (escaped) {
            scratch->append(reinterpret_cast<const char*>(s_) + run, i_ - run);
            *result = *scratch;
          } else {
            *result = std::string_view(reinterpret_cast<const char*>(s_) + start, i_ - start);
          }
        }
        ++i_;
        return true;
      }
      if (c >= 0x80) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(s_ + i_, n_ - i_, bad);
        if (len == 0) {
          // The position moves past the byte that made the sequence ill-formed: C3 28 gives bad =
          // 2, so the error stands after the 28.
          i_ += bad;
          return fail("invalid unicode code point");
        }
        i_ += len;
        continue;
      }
      if (c == '\\') {
        if (scratch) scratch->append(reinterpret_cast<const char*>(s_) + run, i_ - run);
        escaped = true;
        ++i_;
        if (!escape(scratch)) return false;
        run = i_;
        continue;
      }
      // The control byte is counted as taken, so the error is positioned after it.
      ++i_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  bool escape(std::string* out) {
    if (i_ == n_) return fail("EOF while parsing a string");
    // The escape letter is taken before it is checked, so an invalid escape is positioned after
    // that letter.
    const unsigned char c = s_[i_++];
    char decoded = 0;
    switch (c) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': return unicode_escape(out);
      default: return fail("invalid escape");
    }
    if (out) *out += decoded;
    return true;
  }

  bool hex4(std::uint32_t& value) {
    // With fewer than four bytes left, the position jumps to the end and EOF is reported, whatever
    // those bytes are. Otherwise all four bytes are taken before a bad digit is reported.
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail("EOF while parsing a string");
    }
    value = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = s_[i_ + static_cast<std::size_t>(k)];
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        ok = false;
        d = 0;
      }
      value = value * 16 + d;
    }
    i_ += 4;
    if (!ok) return fail("invalid escape");
    return true;
  }

  // After "\u".
  bool unicode_escape(std::string* out) {
    std::uint32_t lead = 0;
    if (!hex4(lead)) return false;
    if (lead >= 0xDC00 && lead <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (lead < 0xD800 || lead > 0xDBFF) {
      if (out) append_utf8(*out, lead);
      return true;
    }
    if (i_ == n_) return fail("EOF while parsing a string");
    if (s_[i_++] != '\\') return fail("unexpected end of hex escape");
    if (i_ == n_) return fail("EOF while parsing a string");
    if (s_[i_++] != 'u') return fail("unexpected end of hex escape");
    std::uint32_t trail = 0;
    if (!hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (out) append_utf8(*out, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
    return true;
  }

  // After the first letter of true, false or null.
  bool ident(const char* rest) {
    for (; *rest; ++rest) {
      if (i_ == n_) return fail("EOF while parsing a value");
      if (s_[i_++] != static_cast<unsigned char>(*rest)) return fail("expected ident");
    }
    return true;
  }

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // At '-' or a digit.
  bool number(Scalar* out) {
    // Integer digits accumulate into significand. Once it would overflow, too_long stays set while
    // the digits are still consumed, and the value then goes through decimal_to_double. nonzero
    // records whether any significand digit is non-zero.
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ == n_) return fail("EOF while parsing a value");
    const std::size_t int_begin = i_;
    const unsigned char first = s_[i_++];
    std::uint64_t significand = 0;
    bool too_long = false;
    bool nonzero = first >= '1' && first <= '9';
    if (first == '0') {
      // A leading zero followed by another digit, as in 01, is rejected, positioned after the
      // second digit.
      if (i_ < n_ && is_digit(s_[i_])) return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      significand = first - '0';
      while (i_ < n_ && is_digit(s_[i_])) {
        const std::uint64_t d = s_[i_] - '0';
        if (!too_long) {
          // The check keeps significand × 10 + d within UINT64_MAX. 18446744073709551615 still
          // fits; one more digit sets too_long.
          if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            too_long = true;
          } else {
            significand = significand * 10 + d;
          }
        }
        ++i_;
      }
    } else {
      return fail("invalid number");
    }
    const std::size_t int_end = i_;
    std::size_t frac_begin = i_, frac_end = i_;
    bool is_float = false;
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      // The point must be followed by a digit: 1. at the end reports EOF, and 1.x reports an
      // invalid number positioned after the x.
      if (i_ == n_) return fail_peek("EOF while parsing a value");
      if (!is_digit(s_[i_])) return fail_peek("invalid number");
      frac_begin = i_;
      while (i_ < n_ && is_digit(s_[i_])) nonzero |= s_[i_++] != '0';
      frac_end = i_;
      is_float = true;
    }
    std::int64_t exp10 = 0;
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      bool exp_negative = false;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) exp_negative = s_[i_++] == '-';
      if (i_ == n_) return fail("EOF while parsing a value");
      // Unlike the fraction, the first exponent byte is taken before it is checked.
      if (!is_digit(s_[i_++])) return fail("invalid number");
      exp10 = s_[i_ - 1] - '0';
      // The exponent is read as a 32-bit signed number. The digit that would
      // take it past that range ends it: a non-zero value growing that large
      // is out of range right there; a zero value, or one shrinking that far,
      // is zero whatever digits follow.
      constexpr std::int64_t kExpMax = std::numeric_limits<std::int32_t>::max();
      while (i_ < n_ && is_digit(s_[i_])) {
        const int digit = s_[i_++] - '0';
        // The test fires when exp10 × 10 + digit would exceed 2147483647. For example,
        // 1e2147483648 is out of range, while 0e99999999999 and 1e-99999999999 both read as 0.0.
        // In those cases the remaining exponent digits are skipped.
        if (exp10 >= kExpMax / 10 && (exp10 > kExpMax / 10 || digit > kExpMax % 10)) {
          if (nonzero && !exp_negative) return fail("number out of range");
          while (i_ < n_ && is_digit(s_[i_])) ++i_;
          if (out) {
            out->kind = Kind::Float;
            out->real = negative ? -0.0 : 0.0;
          }
          return true;
        }
        exp10 = exp10 * 10 + digit;
      }
      if (exp_negative) exp10 = -exp10;
      is_float = true;
    }

    // -0 becomes the float -0.0. Negatives down to -2^63 are NegInt, with 0 - significand wrapping
    // to INT64_MIN for 2^63. -9223372036854775809 becomes a float.
    if (!is_float && !too_long) {
      if (!out) return true;
      if (!negative) {
        out->kind = Kind::UInt;
        out->uint = significand;
      } else if (significand == 0) {
        out->kind = Kind::Float;
        out->real = -0.0;
      } else if (significand <= 0x8000'0000'0000'0000ULL) {
        out->kind = Kind::NegInt;
        out->neg = static_cast<std::int64_t>(0 - significand);
      } else {
        out->kind = Kind::Float;
        out->real = -static_cast<double>(significand);
      }
      return true;
    }
    auto text = [&](std::size_t b, std::size_t e) {
      return std::string_view(reinterpret_cast<const char*>(s_) + b, e - b);
    };
    // Fractions, exponents and too-long integers are converted from their original digit text.
    // 1.5e3 passes int 1, frac 5 and exp10 3.
    const auto value =
        decimal_to_double(negative, text(int_begin, int_end), text(frac_begin, frac_end), exp10);
    if (!value) return fail("number out of range");
    if (out) {
      out->kind = Kind::Float;
      out->real = *value;
    }
    return true;
  }

  // Reads a "type" value: only a string is read as text; other scalars are
  // read for their rendering; a container is not entered.
  bool tag(std::string* scratch, std::string_view* name, bool& is_name, Scalar& other) {
    // A container tag is classified from its opening byte without taking it, so read_tag's error
    // stands before the bracket.
    is_name = false;
    if (!skip_ws()) return fail_peek("EOF while parsing a value");
    const unsigned char c = s_[i_];
    if (c == '"') {
      ++i_;
      is_name = true;
      return string_body(scratch, name);
    }
    if (c == '[') {
      other.kind = Kind::Seq;
      return true;
    }
    if (c == '{') {
      other.kind = Kind::Map;
      return true;
    }
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || is_digit(c)) return value(&other);
    return fail_peek("expected value");
  }

  // Only whitespace may follow the message; the first other byte is reported after itself.
  bool trailing() {
    if (skip_ws()) return fail_peek("trailing characters");
    return true;
  }

  std::size_t pos() const { return i_; }
  // Reads without a bounds check. Callers use it only after skip_ws has returned true.
  unsigned char peek() const { return s_[i_]; }
  void take() { ++i_; }
  bool at_end() const { return at_end_; }

 private:
  const unsigned char* s_;
  std::size_t n_;
  // Index of the next untaken byte; every fail position is derived from it.
  std::size_t i_ = 0;
  // Current nesting, raised by enter() and lowered by leave(). read_object and read_array call
  // leave() for the level read_message entered.
  int depth_ = 0;
  // Set by next_key when it stops at a closing brace, and read through at_end().
  bool at_end_ = false;
  ParseError error_;
};

enum class Variant { Start, End };

constexpr std::string_view kVariantExpected = "variant identifier";

// Reads the tag value at the reader's position and selects the variant.
bool read_tag(Reader& r, Variant& variant) {
  // name may view scratch, which lives only in this call, so it is compared here before returning.
  std::string scratch;
  std::string_view name;
  bool is_name = false;
  Scalar other;
  if (!r.tag(&scratch, &name, is_name, other)) return false;
  // A non-string tag, such as 5, gives "invalid type: integer `5`, expected variant identifier".
  // The error is positioned after the value, or before the bracket for a container.
  if (!is_name) return r.fail(invalid_type(other, kVariantExpected));
  if (name == "session_start") {
    variant = Variant::Start;
  } else if (name == "session_end") {
    variant = Variant::End;
  } else {
    std::string msg = "unknown variant `";
    msg += name;
    msg += "`, expected `session_start` or `session_end`";
    return r.fail(std::move(msg));
  }
  return true;
}

// Takes the text by move, so the Scalar must not be read again. Any non-string gives an
// unpositioned error.
bool take_session_id(Reader& r, Scalar& v, std::string& out) {
  if (v.kind != Kind::String) return r.fail_unpositioned(invalid_type(v, "a string"));
  out = std::move(v.text);
  return true;
}

// 4294967296 gives "invalid value: integer `4294967296`, expected u32", and -1 is rejected the
// same way. A float such as 44100.0 is an invalid type.
bool take_sample_rate(Reader& r, const Scalar& v, std::uint32_t& out) {
  switch (v.kind) {
    case Kind::UInt:
      if (v.uint > std::numeric_limits<std::uint32_t>::max()) {
        return r.fail_unpositioned("invalid value: integer `" + std::to_string(v.uint) +
                                   "`, expected u32");
      }
      out = static_cast<std::uint32_t>(v.uint);
      return true;
    case Kind::NegInt:
      return r.fail_unpositioned("invalid value: integer `" + std::to_string(v.neg) +
                                 "`, expected u32");
    default:
      return r.fail_unpositioned(invalid_type(v, "u32"));
  }
}

// The enumerator values double as indexes 0 and 1 into seen and first_value.
enum class Field : std::uint8_t { SessionId, SampleRate };

// The object form: "type" anywhere, the fields taken afterwards in text order.
bool read_object(Reader& r, InboundMsg& msg) {
  // Occurrences of the two fields in text order. After a field's second
  // occurrence the outcome is decided, so at most two of each are noted.
  std::array<Field, 4> order{};
  // Each field is noted at most twice, so order's four entries always suffice.
  std::size_t noted = 0;
  std::array<int, 2> seen{0, 0};
  // Only a field's first value is kept; a second occurrence is read without keeping it and later
  // reported as a duplicate.
  std::array<Scalar, 2> first_value;

  bool have_tag = false;
  Variant variant = Variant::End;
  bool first = true;
  std::string scratch;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, &scratch, &key)) return false;
    if (r.at_end()) break;
    if (key == "type") {
      if (have_tag) {
        // The key is already taken. Skipping whitespace places the error just before the colon.
        r.skip_ws();
        return r.fail("duplicate field `type`");
      }
      if (!r.colon()) return false;
      if (!read_tag(r, variant)) return false;
      have_tag = true;
      continue;
    }
    int field = -1;
    if (key == "session_id") {
      field = static_cast<int>(Field::SessionId);
    } else if (key == "sample_rate") {
      field = static_cast<int>(Field::SampleRate);
    }
    if (!r.colon()) return false;
    // Unknown keys, and third or later occurrences of a known field, have their values checked for
    // syntax and then dropped.
    if (field < 0 || seen[static_cast<std::size_t>(field)] >= 2) {
      if (!r.value(nullptr)) return false;
      continue;
    }
    auto& count = seen[static_cast<std::size_t>(field)];
    order[noted++] = static_cast<Field>(field);
    if (!r.value(count == 0 ? &first_value[static_cast<std::size_t>(field)] : nullptr)) {
      return false;
    }
    ++count;
  }
  // next_key left the brace untaken. Taking it here and leaving balances read_message's enter().
  r.take();  // the closing brace
  r.leave();
  // A missing tag is reported, positioned after the closing brace, before any field value is
  // validated.
  if (!have_tag) return r.fail("missing field `type`");

  std::optional<std::string> session_id;
  std::optional<std::uint32_t> sample_rate;
  // Occurrences are replayed in text order, so an invalid first value is reported before its
  // duplicate. For session_end, every sample_rate occurrence is ignored:
  // {"type":"session_end","session_id":"a","sample_rate":-1} yields SessionEnd "a".
  for (std::size_t k = 0; k < noted; ++k) {
    const Field f = order[k];
    if (f == Field::SessionId) {
      if (session_id) return r.fail_unpositioned("duplicate field `session_id`");
      std::string id;
      if (!take_session_id(r, first_value[0], id)) return false;
      session_id = std::move(id);
    } else if (variant == Variant::Start) {
      if (sample_rate) return r.fail_unpositioned("duplicate field `sample_rate`");
      std::uint32_t rate = 0;
      if (!take_sample_rate(r, first_value[1], rate)) return false;
      sample_rate = rate;
    }
  }
  if (!session_id) return r.fail_unpositioned("missing field `session_id`");
  if (variant == Variant::Start) {
    if (!sample_rate) return r.fail_unpositioned("missing field `sample_rate`");
    msg = SessionStart{std::move(*session_id), *sample_rate};
  } else {
    msg = SessionEnd{std::move(*session_id)};
  }
  return true;
}

// The array form: the tag first, then the fields in declaration order.
bool read_array(Reader& r, InboundMsg& msg) {
  // An empty array takes its bracket and then reports the missing tag after it.
  if (!r.skip_ws()) return r.fail_peek("EOF while parsing a list");
  if (r.peek() == ']') {
    r.take();
    return r.fail("missing field `type`");
  }
  Variant variant = Variant::End;
  if (!read_tag(r, variant)) return false;

  std::array<Scalar, 2> elems;
  std::size_t count = 0;
  for (;;) {
    if (!r.skip_ws()) return r.fail_peek("EOF while parsing a list");
    const unsigned char c = r.peek();
    if (c == ']') {
      r.take();
      break;
    }
    if (c != ',') return r.fail_peek("expected `,` or `]`");
    r.take();
    if (!r.skip_ws()) return r.fail_peek("EOF while parsing a value");
    if (r.peek() == ']') return r.fail_peek("trailing comma");
    // Elements beyond two are syntax-checked and counted but not kept. count excludes the tag.
    if (!r.value(count < 2 ? &elems[count] : nullptr)) return false;
    ++count;
  }
  r.leave();

  // Length and value checks are interleaved. A valid first element is needed before a missing
  // second is reported, and extra elements are reported only after both kept values pass:
  // ["session_start","a",16000,1] gives invalid length 3.
  if (variant == Variant::Start) {
    static constexpr std::string_view kExpected =
        ", expected struct variant InboundMsg::SessionStart with 2 elements";
    SessionStart start;
    if (count < 1) return r.fail_unpositioned("invalid length 0" + std::string(kExpected));
    if (!take_session_id(r, elems[0], start.session_id)) return false;
    if (count < 2) return r.fail_unpositioned("invalid length 1" + std::string(kExpected));
    if (!take_sample_rate(r, elems[1], start.sample_rate)) return false;
    if (count > 2) {
      return r.fail_unpositioned("invalid length " + std::to_string(count) +
                                 ", expected 2 elements in sequence");
    }
    msg = std::move(start);
  } else {
    SessionEnd end;
    if (count < 1) {
      return r.fail_unpositioned(
          "invalid length 0, expected struct variant InboundMsg::SessionEnd with 1 element");
    }
    if (!take_session_id(r, elems[0], end.session_id)) return false;
    if (count > 1) {
      return r.fail_unpositioned("invalid length " + std::to_string(count) +
                                 ", expected 1 element in sequence");
    }
    msg = std::move(end);
  }
  return true;
}

bool read_message(Reader& r, InboundMsg& msg) {
  if (!r.skip_ws()) return r.fail_peek("EOF while parsing a value");
  const unsigned char c = r.peek();
  if (c == '{' || c == '[') {
    if (!r.enter()) return false;
    if (!(c == '{' ? read_object(r, msg) : read_array(r, msg))) return false;
    return r.trailing();
  }
  Scalar v;
  if (!r.value(&v)) return false;
  return r.fail(invalid_type(v, "internally tagged enum InboundMsg"));
}

}  // namespace

// ---- public interface ------------------------------------------------------

std::string ParseError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The reader produces either the message or the single error it recorded.
ParseResult parse_inbound_msg(std::string_view text) {
  Reader reader(text);
  InboundMsg msg;
  if (!read_message(reader, msg)) return reader.take_error();
  return msg;
}

// Non-finite values are written as null. Shortest digits are computed for the float itself, so
// 0.1f prints 0.1. The exponent form is used below 1e-6 or from 1e13 upward, for example 1e-7 and
// 1e+13.
std::string write_f32(float value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  append_float(out, value, -6, 12);
  return out;
}

std::string write_outbound(const OutboundMsg& msg) {
  std::string out;
  out.reserve(128);
  // Each message kind writes its fields in a fixed order, with "type" first. String fields go
  // through append_json_string.
  struct Writer {
    std::string& out;
    void operator()(const Vad& m) const {
      out += R"({"type":"vad","state":)";
      append_json_string(out, m.state);
      out += R"(,"timestamp_ms":)";
      out += std::to_string(m.timestamp_ms);
      out += '}';
    }
    void operator()(const Eot& m) const {
      out += R"({"type":"eot","probability":)";
      // Uses the same layout and null rule as write_f32.
      if (std::isfinite(m.probability)) {
        append_float(out, m.probability, -6, 12);
      } else {
        out += "null";
      }
      out += R"(,"timestamp_ms":)";
      out += std::to_string(m.timestamp_ms);
      out += '}';
    }
    void operator()(const ErrorMsg& m) const {
      out += R"({"type":"error","message":)";
      append_json_string(out, m.message);
      out += '}';
    }
    void operator()(const Ack& m) const {
      out += R"({"type":"ack","session_id":)";
      append_json_string(out, m.session_id);
      out += '}';
    }
  };
  std::visit(Writer{out}, msg);
  return out;
}

// Times before the epoch are clamped to 0; milliseconds are truncated toward zero.
std::uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace messages_detail {

// Runs the same reader over any single JSON value, with the same error texts and positions, and
// returns nullopt when the value is well-formed with nothing after it.
std::optional<ParseError> check_json_text(std::string_view text) {
  Reader reader(text);
  if (reader.value(nullptr) && reader.trailing()) return std::nullopt;
  return reader.take_error();
}

// Plain decimal for exponents -5..15, matching how floats appear in type errors.
std::string format_f64(double value) {
  std::string out;
  append_float(out, value, -5, 15);
  return out;
}

// Produces the quoted, escaped form used after "string " in type errors.
std::string render_string(std::string_view decoded) {
  std::string out;
  append_rendered_string(out, decoded);
  return out;
}

}  // namespace messages_detail

}  // namespace tarnwell
