// The messages of the audio WebSocket: control messages from the client,
// the reader's error, and messages to the client. Plain values shared by the
// reader, its scanner, the writer and the connection layer.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace tarnwell
