/*
 * Reads request lines and writes reply lines for the wire protocol. A request must pass a NUL
 * check and a depth pre-scan before the non-throwing nlohmann parse, and its top level must be an
 * object. A reply is checked by isWritableJson and then written by the compact writer here rather
 * than by nlohmann's dump; this writer escapes "/" and replaces ill-formed UTF-8 first.
 */
#include "Json.h"

#include "UnicodeText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velmora {

namespace {

// Deepest nesting of arrays and objects in the text, stopping early once
// the limit is passed. Brackets inside strings do not count.
std::size_t nestingDepth(std::string_view text, std::size_t limit) {
    // depth counts the brackets open at this point; a closer at depth 0 is ignored, so a stray "]"
    // cannot make it wrap.
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash escapes exactly the next character, so in "a\"]" the quote does not end
            // the string and the bracket is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // With a limit of 512, the 513th nested opener returns 513 at once, and the rest of
            // the text is not scanned.
            if (deepest > limit) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void appendEscapedString(std::string& out, std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Ill-formed UTF-8 becomes U+FFFD before escaping, so the bytes written are well formed.
    const std::string text = decodeUtf8Lossy(raw);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[(c >> 4) & 0x0F]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

template <typename T>
void appendNumber(std::string& out, T value) {
    std::array<char, 64> buffer{};
    // Shortest text that reads back to the same value: a double 3.0 is written as "3" and 0.1 as
    // "0.1". On a conversion error nothing is appended.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), ec == std::errc{} ? end : buffer.data());
}

void appendJson(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: appendNumber(out, value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: appendNumber(out, value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: appendNumber(out, value.get<double>()); break;
        case Json::value_t::string: appendEscapedString(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                appendJson(out, item);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Keys come in the object's stored order, which for nlohmann::json is sorted.
            for (const auto& [key, item] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                appendEscapedString(out, key);
                out.push_back(':');
                appendJson(out, item);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded: break;  // excluded by isWritableJson
    }
}

}  // namespace

std::optional<Json> parseRequestObject(std::string_view text) {
    // JSON allows no raw NUL anywhere (inside strings it must be escaped),
    // and the parser would take one for the end of its input.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Exactly 512 levels pass; the pre-scan refuses deeper text without parsing it.
    if (nestingDepth(text, kMaxRequestNesting) > kMaxRequestNesting) return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<double> number(const Json& request, std::string_view key) {
    const auto it = request.find(key);
    if (it == request.end()) return std::nullopt;
    // Signed, unsigned and floating-point numbers all come back as double.
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

void setIfPresent(Json& object, const char* key, std::optional<std::string> text) {
    if (text) object[key] = std::move(*text);
}

bool isWritableJson(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::string: return true;
        case Json::value_t::number_float: return std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            // Iterating an object visits only its values, so keys, which are always strings, need
            // no check.
            for (const auto& item : value)
                if (!isWritableJson(item)) return false;
            return true;
        case Json::value_t::binary:
        case Json::value_t::discarded: return false;
    }
    return false;
}

std::string writeCompactJson(const Json& value) {
    std::string out;
    appendJson(out, value);
    return out;
}

std::string replyLine(const Json& reply) {
    // A reply holding NaN or infinity, even deep inside, is replaced whole: {"frame":{"x":NaN}}
    // gives the serialize-failed line.
    if (!isWritableJson(reply)) return std::string(kSerializeFailedLine);
    std::string line = writeCompactJson(reply);
    line.push_back('\n');
    return line;
}

}  // namespace velmora
