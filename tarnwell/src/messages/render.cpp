/*
 * Turns the JSON values met by the control-message reader into the fragments of its "invalid type"
 * error texts. invalid_type joins a kind-and-value rendering of a scalar with the expected text.
 * Strings go through render_string, which quotes them and chooses escapes by Unicode general
 * category, looked up with ICU.
 */
#include "messages/render.h"

#include "messages/number_text.h"
#include "base/text.h"

#include <unicode/uchar.h>

namespace tarnwell {

namespace {

bool shown_as_escape(UChar32 cp) {
  switch (u_charType(cp)) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// A scalar as "invalid type" texts show it: its kind and its value.
std::string rendered(const json::Scalar& v) {
  std::string out;
  switch (v.kind) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case json::Kind::UInt: return "integer `" + std::to_string(v.uint) + "`";
    case json::Kind::NegInt: return "integer `" + std::to_string(v.neg) + "`";
    case json::Kind::Float:
      out = "floating point `";
      // Exponent form is used only outside -5..15. 16000.0 stays plain at exponent 4, 0.00001
      // stays plain, and 0.000001 becomes 1e-6.
      number_text::append_shortest(out, v.real, -5, 15);
      out += '`';
      return out;
    case json::Kind::String: return "string " + render_string(v.text);
    case json::Kind::Seq: return "sequence";
    case json::Kind::Map: return "map";
  }
  return out;
}

}  // namespace

std::string render_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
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
      len = text::utf8_sequence(s.substr(i), bad);
      if (len == 0) {  // decoded strings are well-formed; be safe anyway
        cp = 0xFFFD;
        len = bad;
      } else {
        cp = text::decode_utf8(s.substr(i, len));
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
  return out;
}

std::string invalid_type(const json::Scalar& v, std::string_view expected) {
  std::string out = "invalid type: ";
  out += rendered(v);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace tarnwell
