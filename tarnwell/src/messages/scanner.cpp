/*
 * A hand-written JSON scanner over one text buffer. It checks syntax, decodes strings and sorts
 * numbers into Scalar kinds, recording an error message with a line and column. value parses or
 * skips any value, recursing through skip_array and skip_object, with nesting limited through
 * enter. The reader drives next_key, colon, tag and trailing itself to walk a message's top-level
 * object or array. The methods shown return false after recording an error, and their callers stop
 * at that first false.
 */
#include "messages/scanner.h"

#include "messages/number_text.h"
#include "base/text.h"

#include <limits>
#include <utility>

namespace tarnwell {

namespace json {

bool Scanner::fail_at(std::string message, std::size_t pos) {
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

// With out null the value is only validated. Numbers are still range-checked, so even a skipped
// 1e400 fails as out of range.
bool Scanner::value(Scalar* out) {
  if (!skip_ws()) return fail_peek("EOF while parsing a value");
  switch (s_[i_]) {
    case 'n':
      ++i_;
      // The first letter is consumed before the rest is matched. nul fails with EOF, and nux fails
      // with "expected ident" after consuming the mismatched byte.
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
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return number(out);
    case '"':
      ++i_;
      if (out) {
        out->kind = Kind::String;
        std::string_view view;
        // string_body fills out->text only when escapes force decoding. Otherwise view points into
        // the input and is copied in on the next line.
        if (!string_body(&out->text, &view)) return false;
        if (view.data() != out->text.data()) out->text.assign(view);
        return true;
      }
      return string_body(nullptr, nullptr);
    case '[':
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
    default: return fail_peek("expected value");
  }
}

bool Scanner::enter() {
  // The bracket is consumed only when the depth stays within kMaxDepth.
  if (++depth_ > kMaxDepth) return fail_peek("recursion limit exceeded");
  ++i_;
  return true;
}

bool Scanner::skip_array() {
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
      // After a comma, a closing bracket is a trailing comma, so [1,] fails. [1 2] fails earlier,
      // on the missing comma.
      if (s_[i_] == ']') return fail_peek("trailing comma");
    }
    first = false;
    if (!value(nullptr)) return false;
  }
}

bool Scanner::skip_object() {
  bool first = true;
  for (;;) {
    if (!next_key(first, nullptr, nullptr)) return false;
    // next_key leaves the closing brace unread, so it is consumed here.
    if (at_end_) {
      ++i_;
      return true;
    }
    if (!colon()) return false;
    if (!value(nullptr)) return false;
  }
}

bool Scanner::next_key(bool& first, std::string* scratch, std::string_view* key) {
  // Reset on every call because skipping a nested object through value sets it too, and the caller
  // reads it right after this returns.
  at_end_ = false;
  if (!skip_ws()) return fail_peek("EOF while parsing an object");
  unsigned char c = s_[i_];
  if (c == '}') {
    at_end_ = true;
    return true;
  }
  // The first key needs no comma. {} ends at once, {,} fails with "key must be a string", and
  // {"a":1,} fails with "trailing comma".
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
  if (c == '}') return fail_peek("trailing comma");
  return fail_peek("key must be a string");
}

bool Scanner::colon() {
  if (!skip_ws()) return fail_peek("EOF while parsing an object");
  if (s_[i_] != ':') return fail_peek("expected `:`");
  ++i_;
  return true;
}

// Called with i_ just past the opening quote. scratch collects text only once an escape appears,
// with run marking where the stretch not yet copied begins. An unescaped string is therefore
// returned as a view into the input. result is written only when scratch is given.
bool Scanner::string_body(std::string* scratch, std::string_view* result) {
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
    // Non-ASCII bytes must form a well-formed UTF-8 sequence. They stay in the current run and are
    // copied along with it.
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len =
          text::utf8_sequence(std::string_view(reinterpret_cast<const char*>(s_) + i_, n_ - i_), bad);
      if (len == 0) {
        // i_ moves past the offending bytes before the error is recorded.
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
    // Raw bytes below 0x20 are rejected; they must be written as escapes.
    ++i_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool Scanner::escape(std::string* out) {
  if (i_ == n_) return fail("EOF while parsing a string");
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

bool Scanner::hex4(std::uint32_t& value) {
  // With fewer than four characters left the scanner jumps to the end, so the error reads as EOF
  // rather than as a bad escape.
  if (n_ - i_ < 4) {
    i_ = n_;
    return fail("EOF while parsing a string");
  }
  value = 0;
  bool ok = true;
  // All four characters are read before any is judged, and i_ passes all of them, so "invalid
  // escape" is recorded after the whole group.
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

bool Scanner::unicode_escape(std::string* out) {
  std::uint32_t lead = 0;
  if (!hex4(lead)) return false;
  // A value in DC00–DFFF cannot open a pair and is rejected.
  if (lead >= 0xDC00 && lead <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (lead < 0xD800 || lead > 0xDBFF) {
    if (out) text::append_utf8(*out, lead);
    return true;
  }
  if (i_ == n_) return fail("EOF while parsing a string");
  if (s_[i_++] != '\\') return fail("unexpected end of hex escape");
  if (i_ == n_) return fail("EOF while parsing a string");
  if (s_[i_++] != 'u') return fail("unexpected end of hex escape");
  std::uint32_t trail = 0;
  if (!hex4(trail)) return false;
  if (trail < 0xDC00 || trail > 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (out) text::append_utf8(*out, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
  return true;
}

bool Scanner::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (i_ == n_) return fail("EOF while parsing a value");
    if (s_[i_++] != static_cast<unsigned char>(*rest)) return fail("expected ident");
  }
  return true;
}

// Follows the JSON number grammar: no leading zeros, and a digit required after '-', after '.' and
// in the exponent. significand collects integer digits while they fit in 64 bits; too_long marks
// an overflow and sends the number to the decimal path.
bool Scanner::number(Scalar* out) {
  const bool negative = s_[i_] == '-';
  if (negative) ++i_;
  if (i_ == n_) return fail("EOF while parsing a value");
  const std::size_t int_begin = i_;
  const unsigned char first = s_[i_++];
  std::uint64_t significand = 0;
  bool too_long = false;
  // Records whether any digit is non-zero. Below, this decides whether an oversized exponent means
  // overflow or zero.
  bool nonzero = first >= '1' && first <= '9';
  if (first == '0') {
    if (i_ < n_ && is_digit(s_[i_])) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = first - '0';
    while (i_ < n_ && is_digit(s_[i_])) {
      const std::uint64_t d = s_[i_] - '0';
      if (!too_long) {
        // Tests significand * 10 + d > UINT64_MAX without overflowing. 18446744073709551616 sets
        // too_long on its last digit.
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
    // A '.' must be followed by a digit, so 1. and 1.e5 both fail.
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
    if (!is_digit(s_[i_++])) return fail("invalid number");
    exp10 = s_[i_ - 1] - '0';
    // The exponent is read as a 32-bit signed number. The digit that would
    // take it past that range ends it: a non-zero value growing that large
    // is out of range right there; a zero value, or one shrinking that far,
    // is zero whatever digits follow.
    constexpr std::int64_t kExpMax = std::numeric_limits<std::int32_t>::max();
    while (i_ < n_ && is_digit(s_[i_])) {
      const int digit = s_[i_++] - '0';
      // Compares against 2147483647 one digit at a time: once exp10 is 214748364, a next digit of
      // 8 or 9 would overflow. So 1e2147483648 is out of range, while 0e2147483648 and
      // 1e-2147483648 are zero with the number's sign.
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

  // Integers that fit keep exact integer kinds. -0 becomes Float -0.0 so that its sign survives.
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
  auto digits = [&](std::size_t b, std::size_t e) {
    return std::string_view(reinterpret_cast<const char*>(s_) + b, e - b);
  };
  // Fractions, exponent forms and integers too long for 64 bits are rounded from their full digit
  // text, e.g. 1.5e3 gives 1500.0.
  const auto value = number_text::decimal_to_double(negative, digits(int_begin, int_end),
                                                    digits(frac_begin, frac_end), exp10);
  if (!value) return fail("number out of range");
  if (out) {
    out->kind = Kind::Float;
    out->real = *value;
  }
  return true;
}

// Reads the value at a tag position. A string's decoded text goes to name. A '[' or '{' is only
// classified and left unread, since a non-string tag is reported as an error anyway. Numbers and
// literals are parsed in full into other.
bool Scanner::tag(std::string* scratch, std::string_view* name, bool& is_name, Scalar& other) {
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

bool Scanner::trailing() {
  // skip_ws reports whether a character remains, so anything but whitespace after the value is an
  // error.
  if (skip_ws()) return fail_peek("trailing characters");
  return true;
}

// Validates one complete JSON value with nothing after it. Returns nullopt when it is valid, else
// the recorded error.
std::optional<ParseError> check_syntax(std::string_view text) {
  Scanner scanner(text);
  if (scanner.value(nullptr) && scanner.trailing()) return std::nullopt;
  return scanner.take_error();
}

}  // namespace json

}  // namespace tarnwell
