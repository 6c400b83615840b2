/*
 * Checks, decodes and encodes UTF-8 and writes JSON string literals. utf8_sequence tests one
 * multi-byte sequence against the well-formed byte ranges, and is_valid_utf8 applies it over a
 * whole text while skipping ASCII bytes. decode_utf8 assumes a sequence that has passed that
 * check, and append_utf8 turns a code point back into bytes.
 */
#include "base/text.h"

namespace tarnwell::text {

// `text` must not be empty, because its first byte is read unchecked.
std::size_t utf8_sequence(std::string_view text, std::size_t& bad) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char c = s[0];
  std::size_t len = 0;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED)
  // and code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 (overlong two-byte forms), F5 and above, and stray continuation bytes all
  // fail here with bad = 1.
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
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut short by the end of the text reports the whole text as bad.
    if (k >= n) {
      bad = n;
      return 0;
    }
    const unsigned char b = s[k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    // For E0 80 80 the second byte 0x80 is below lo 0xA0, so bad = 2.
    if (b < l || b > h) {
      bad = k + 1;
      return 0;
    }
  }
  return len;
}

char32_t decode_utf8(std::string_view sequence) {
  const auto* s = reinterpret_cast<const unsigned char*>(sequence.data());
  const std::size_t n = sequence.size();
  char32_t cp = s[0];
  // The mask keeps 5 payload bits for 2 bytes (0x7F >> 2 = 0x1F), 4 for 3 bytes and 3 for 4 bytes.
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (n > 1) cp &= 0x7Fu >> n;  // the lead byte's payload bits
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[k] & 0x3Fu);
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text.substr(i), bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool ends_mid_sequence(std::string_view text) {
  std::size_t continuation = 0;
  // At most four bytes from the end are examined, counting continuation bytes until a lead byte is
  // found.
  for (std::size_t i = text.size(); i > 0 && continuation < 4; --i) {
    const auto c = static_cast<unsigned char>(text[i - 1]);
    if ((c & 0xC0) == 0x80) {
      ++continuation;
      continue;
    }
    const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    // For text ending in E2 82 there is 1 continuation byte and a lead byte of length 3; 3 != 2,
    // so the result is true.
    return length != continuation + 1;
  }
  // Empty text gives false; four trailing continuation bytes with no lead byte give true.
  return continuation != 0;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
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

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes that need no escape are copied in runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Quotes, backslashes and bytes below 0x20 end the current run; every other byte, DEL
    // included, stays in it.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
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
  // This writes the bytes after the last escape.
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace tarnwell::text
