/*
 * Turns each outbound message into the compact JSON of one frame by visiting the variant with a
 * local Writer, whose overloads append fixed key text and escaped values; float fields in both
 * entry points go through one helper.
 */
#include "messages/writer.h"

#include "messages/number_text.h"
#include "base/text.h"

#include <cmath>

namespace tarnwell {

namespace {

void append_f32(std::string& out, float value) {
  if (std::isfinite(value)) {
    // The -6 and 12 bound the decimal exponent kept in plain form, so 1e-7 and 1e+13 come out in
    // exponent form.
    number_text::append_shortest(out, value, -6, 12);
  } else {
    // JSON has no literal for NaN or infinity, so these are written as null.
    out += "null";
  }
}

}  // namespace

std::string write_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

std::string write_outbound(const OutboundMsg& msg) {
  std::string out;
  out.reserve(128);
  // Each overload writes "type" first, then its fields in a fixed order, passing strings through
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
      append_f32(out, m.probability);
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
  // std::visit picks the overload for the held alternative; an alternative without one would not
  // compile.
  std::visit(Writer{out}, msg);
  return out;
}

}  // namespace tarnwell
