// The message writer: compact JSON, "type" first.
#include "messages.h"

#include "number_text.h"
#include "text.h"

#include <cmath>

namespace tarnwell {

// Non-finite values return null at once; others get shortest round-trip digits, in exponent form
// when the decimal exponent is below -6 or above 12, e.g. 1e-7.
std::string write_f32(float value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  number_text::append_shortest(out, value, -6, 12);
  return out;
}

std::string write_outbound(const OutboundMsg& msg) {
  std::string out;
  out.reserve(128);
  // Each overload opens with "type", then fixed keys in order; string fields go through
  // append_json_string for quoting and escaping.
  struct Writer {
    std::string& out;
    void operator()(const Vad& m) const {
      out += R"({"type":"vad","state":)";
      text::append_json_string(out, m.state);
      out += R"(,"timestamp_ms":)";
      out += std::to_string(m.timestamp_ms);
      out += '}';
    }
    void operator()(const Eot& m) const {
      out += R"({"type":"eot","probability":)";
      // The probability follows the write_f32 rule: NaN and infinities become null, since JSON has
      // no literal for them.
      if (std::isfinite(m.probability)) {
        number_text::append_shortest(out, m.probability, -6, 12);
      } else {
        out += "null";
      }
      out += R"(,"timestamp_ms":)";
      out += std::to_string(m.timestamp_ms);
      out += '}';
    }
    void operator()(const ErrorMsg& m) const {
      out += R"({"type":"error","message":)";
      text::append_json_string(out, m.message);
      out += '}';
    }
    void operator()(const Ack& m) const {
      out += R"({"type":"ack","session_id":)";
      text::append_json_string(out, m.session_id);
      out += '}';
    }
  };
  // std::visit calls the overload for the held alternative, so each OutboundMsg alternative needs
  // one here.
  std::visit(Writer{out}, msg);
  return out;
}

}  // namespace tarnwell
