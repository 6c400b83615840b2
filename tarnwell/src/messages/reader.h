// The control-message reader: the text of one text frame from the client to
// an InboundMsg, or to the error whose display text the client gets back.
#pragma once

#include "base/expected.h"
#include "messages/types.h"

#include <string_view>

namespace tarnwell {

using ParseResult = Expected<InboundMsg, ParseError>;

// Reads the whole text of one text frame.
ParseResult parse_inbound_msg(std::string_view text);

}  // namespace tarnwell
