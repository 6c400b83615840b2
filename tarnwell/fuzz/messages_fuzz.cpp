// Fuzz target for the control-message reader and the message writer.
//
// Besides crashes, hangs and memory errors it checks:
// - the reader's scanner accepts exactly the texts that nlohmann-json accepts
//   as JSON (texts nested beyond the reader's limit excepted);
// - a syntax error the reader reports is the scanner's own, at the same place;
// - an accepted message holds what nlohmann-json reads from the same text;
// - the writer's output is JSON that reads back to the same strings.
#include "messages/reader.h"
#include "messages/scanner.h"
#include "messages/writer.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using tarnwell::InboundMsg;
using tarnwell::ParseError;

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail) {
  std::fprintf(stderr, "messages_fuzz: %s\n  detail: %s\n  input (%zu bytes): ", what, detail.c_str(),
               text.size());
  for (unsigned char c : text.substr(0, 512)) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool is_syntax_error(const std::string& message) {
  static const char* const kSyntax[] = {
      "EOF while parsing a value",
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "expected value",
      "expected ident",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "key must be a string",
      "trailing comma",
      "invalid number",
      "number out of range",
      "invalid escape",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "lone leading surrogate in hex escape",
      "unexpected end of hex escape",
      "invalid unicode code point",
      "trailing characters",
      "recursion limit exceeded",
  };
  for (const char* s : kSyntax) {
    if (message == s) return true;
  }
  return false;
}

void check_written_string(std::string_view text, const std::string& written, const char* key,
                          const std::string& expected) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(written);
  } catch (const std::exception& e) {
    fail("written message is not JSON", text, written + " / " + e.what());
  }
  if (!j.is_object() || !j.contains(key) || j[key] != expected) {
    fail("written message does not read back", text, written);
  }
}

void check_message(std::string_view text, const InboundMsg& msg) {
  const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end());
  const bool start = std::holds_alternative<tarnwell::SessionStart>(msg);
  const std::string& id = start ? std::get<tarnwell::SessionStart>(msg).session_id
                                : std::get<tarnwell::SessionEnd>(msg).session_id;
  nlohmann::json type, session_id, sample_rate;
  if (j.is_object()) {
    type = j.at("type");
    session_id = j.at("session_id");
    if (start) sample_rate = j.at("sample_rate");
  } else if (j.is_array()) {
    type = j.at(0);
    session_id = j.at(1);
    if (start) sample_rate = j.at(2);
    if (j.size() != (start ? 3u : 2u)) fail("array form of wrong length accepted", text, "");
  } else {
    fail("scalar accepted as a message", text, "");
  }
  if (type != (start ? "session_start" : "session_end")) fail("wrong variant", text, type.dump());
  if (session_id != id) fail("wrong session_id", text, id);
  if (start) {
    if (!sample_rate.is_number_unsigned() ||
        sample_rate.get<std::uint64_t>() != std::get<tarnwell::SessionStart>(msg).sample_rate) {
      fail("wrong sample_rate", text, sample_rate.dump());
    }
  }
  check_written_string(text, tarnwell::write_outbound(tarnwell::Ack{id}), "session_id", id);
}

void check_float(std::string_view text, const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  float f;
  std::memcpy(&f, data, sizeof f);
  const std::string written = tarnwell::write_f32(f);
  if (!std::isfinite(f)) {
    if (written != "null") fail("non-finite float not null", text, written);
    return;
  }
  const float back = std::strtof(written.c_str(), nullptr);
  if (std::memcmp(&back, &f, sizeof f) != 0) fail("float does not read back", text, written);
  const bool looks_float = written.find('.') != std::string::npos || written.find('e') != std::string::npos;
  if (!nlohmann::json::accept(written) || !looks_float) {
    fail("float text is not a JSON float", text, written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const tarnwell::ParseResult result = tarnwell::parse_inbound_msg(text);
  const std::optional<ParseError> syntax = tarnwell::json::check_syntax(text);
  const bool accepted = nlohmann::json::accept(text.begin(), text.end());

  const bool too_deep = syntax && syntax->message == "recursion limit exceeded";
  // nlohmann-json takes a NUL byte for the end of the input; a NUL is never
  // part of a JSON text (nor a raw byte of a string), so such texts must fail.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  // It also skips a leading UTF-8 byte order mark, which is not whitespace.
  const bool has_bom = text.substr(0, 3) == "\xef\xbb\xbf";
  if (has_nul || has_bom) {
    if (!syntax) fail("text with a NUL byte or a byte order mark accepted", text, "");
  } else if (!too_deep && accepted != !syntax) {
    fail(accepted ? "JSON rejected" : "non-JSON accepted", text,
         syntax ? syntax->display() : std::string("(no error)"));
  }

  if (result) {
    if (syntax) fail("message read from malformed text", text, syntax->display());
    check_message(text, *result);
  } else {
    const ParseError& err = result.error();
    if (err.message.empty()) fail("empty error text", text, "");
    if (is_syntax_error(err.message)) {
      if (!syntax || !(*syntax == err)) {
        fail("reader and scanner disagree", text,
             err.display() + " vs " + (syntax ? syntax->display() : std::string("(none)")));
      }
    }
    if (is_syntax_error(err.message) && err.line == 0) fail("syntax error without position", text, "");
    const std::string reply = "bad control message: " + err.display();
    check_written_string(text, tarnwell::write_outbound(tarnwell::ErrorMsg{reply}), "message", reply);
  }

  check_float(text, data, size);
  return 0;
}
