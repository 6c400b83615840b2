// Internals of the message reader shared with its fuzz target and tests.
#pragma once

#include "messages.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::messages_detail {

// Reads `text` as one JSON value followed by whitespace only, with the same
// scanner, error texts, positions and nesting limit as parse_inbound_msg, but
// without any message semantics. Empty when the text is well-formed.
std::optional<ParseError> check_json_text(std::string_view text);

// A decoded string as it appears in "invalid type" texts: quoted; the quote,
// the backslash, NUL, tab, line feed and carriage return escaped; \u{H} for
// control, format, separator, private-use, unassigned and grapheme-extending
// characters.
std::string render_string(std::string_view decoded);

}  // namespace tarnwell::messages_detail
