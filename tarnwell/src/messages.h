// Control messages from the client and messages to the client, as JSON text
// frames on the audio WebSocket.
#pragma once

#include "expected.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwell {

// ---- inbound ----------------------------------------------------------------

struct SessionStart {
  std::string session_id;
  std::uint32_t sample_rate = 0;
  bool operator==(const SessionStart&) const = default;
};

struct SessionEnd {
  std::string session_id;
  bool operator==(const SessionEnd&) const = default;
};

using InboundMsg = std::variant<SessionStart, SessionEnd>;

// A reader error: message text plus a position (line 0 means none).
struct ParseError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // "message" alone when line is 0, else "message at line L column C".
  std::string display() const;
  bool operator==(const ParseError&) const = default;
};

using ParseResult = Expected<InboundMsg, ParseError>;

// Reads the whole text of one text frame.
ParseResult parse_inbound_msg(std::string_view text);

// ---- outbound ---------------------------------------------------------------

struct Vad {
  std::string state;  // "speech_start" or "speech_end"
  std::uint64_t timestamp_ms = 0;
};

struct Eot {
  float probability = 0.0f;
  std::uint64_t timestamp_ms = 0;
};

struct ErrorMsg {  // "type": "error"
  std::string message;
};

struct Ack {
  std::string session_id;
};

using OutboundMsg = std::variant<Vad, Eot, ErrorMsg, Ack>;

// Compact JSON text of one message, "type" first.
std::string write_outbound(const OutboundMsg& msg);

// A 32-bit float as the writer lays it out: null for NaN and infinities,
// 0.0 / -0.0, shortest round-trip digits, exponent form when the decimal
// exponent is below -6 or above 12 (1e-7, 1e+13).
std::string write_f32(float value);

// Unix wall-clock milliseconds; 0 before the epoch.
std::uint64_t now_unix_ms();

}  // namespace tarnwell
