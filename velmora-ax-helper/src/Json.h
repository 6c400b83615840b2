// JSON rules of the wire protocol: how a request line is read, how numeric
// arguments are taken from it, and how a reply is written.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

using Json = nlohmann::json;

// Requests nested deeper than this many arrays and objects are not read.
inline constexpr std::size_t kMaxRequestNesting = 512;

// Parses the text of one request. Answers the object, or nothing when the
// text is not JSON (a NUL byte anywhere included), is nested too deeply, or
// its top level is not an object.
std::optional<Json> parseRequestObject(std::string_view text);

// A numeric argument: a JSON number as a double, true as 1.0 and false as
// 0.0; anything else (also a string spelling a number) or a missing key is
// absent.
std::optional<double> number(const Json& request, std::string_view key);

// Sets the key to the text when there is one; an absent text leaves the key
// out (a reply never carries null for what an element does not report).
void setIfPresent(Json& object, const char* key, std::optional<std::string> text);

// Whether a value can be written as JSON: only null, booleans, finite
// numbers, strings, arrays and objects.
bool isWritableJson(const Json& value);

// Compact JSON text of a writable value: no white space, "/" written as
// "\/", non-ASCII text as UTF-8 (ill-formed bytes become U+FFFD).
std::string writeCompactJson(const Json& value);

// The line written in place of a reply that cannot be written: 47 bytes with
// its line feed.
inline constexpr std::string_view kSerializeFailedLine = "{\"id\":0,\"ok\":false,\"error\":\"serialize failed\"}\n";

// The complete output line for a reply: its compact JSON and a line feed,
// or kSerializeFailedLine when the reply is not writable.
std::string replyLine(const Json& reply);

}  // namespace velmora
