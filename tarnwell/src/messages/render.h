// How the control-message reader shows the values it met in its error texts.
#pragma once

#include "messages/scanner.h"

#include <string>
#include <string_view>

namespace tarnwell {

// "invalid type: X, expected E", X the rendering of `value`: boolean `true`,
// integer `-5`, floating point `16000.0`, string "abc", null, sequence, map.
std::string invalid_type(const json::Scalar& value, std::string_view expected);

// A decoded string as "invalid type" texts show it: quoted; the quote, the
// backslash, NUL, tab, line feed and carriage return escaped; \u{H} for
// control, format, separator, private-use, unassigned and grapheme-extending
// characters.
std::string render_string(std::string_view decoded);

}  // namespace tarnwell
