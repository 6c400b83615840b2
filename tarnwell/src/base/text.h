// Text rules shared by the logger, the HTTP layer and the message reader and
// writer: well-formed UTF-8 and the JSON string layout of both writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::text {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view text);

// Length of the well-formed UTF-8 sequence that `text` starts with, whose
// first byte is at least 0x80. 0 when it is ill-formed; `bad` is then the
// number of bytes up to and including the first byte that makes it so (the
// whole of `text` when it ends first).
std::size_t utf8_sequence(std::string_view text, std::size_t& bad);

// The code point of `sequence`, one whole well-formed UTF-8 sequence (of the
// length utf8_sequence gives, or one ASCII byte).
char32_t decode_utf8(std::string_view sequence);

// Whether `text`, whose bytes are otherwise well-formed, ends inside a
// multi-byte sequence.
bool ends_mid_sequence(std::string_view text);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Appends `text` as a JSON string literal, quotes included: \" and \\, the
// short escapes \b \t \n \f \r, \u00xx (lowercase) for the other bytes below
// 0x20; every other byte, non-ASCII and DEL included, as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tarnwell::text
