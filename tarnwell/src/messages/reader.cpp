// The control-message rules: which JSON shapes make an InboundMsg, the tag,
// the fields and the order in which their errors are found.
#include "messages/reader.h"

#include "messages/scanner.h"
#include "messages/render.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace tarnwell {

namespace {

enum class Variant { Start, End };

// The one expected text for every non-string tag, in both the object and the array form: "invalid
// type: X, expected variant identifier".
constexpr std::string_view kVariantExpected = "variant identifier";

// Reads the tag value at the reader's position and selects the variant.
bool read_tag(json::Scanner& r, Variant& variant) {
  // An escaped tag is decoded into scratch and name can then point into it, so name is only used
  // before this function returns.
  std::string scratch;
  std::string_view name;
  bool is_name = false;
  json::Scalar other;
  if (!r.tag(&scratch, &name, is_name, other)) return false;
  // Numbers, literals and brackets reach this line. For "[" or "{" the tag call leaves the bracket
  // unread and reports only its kind, so {"type":[1]} gives "invalid type: sequence, expected
  // variant identifier".
  if (!is_name) return r.fail(invalid_type(other, kVariantExpected));
  if (name == "session_start") {
    variant = Variant::Start;
  } else if (name == "session_end") {
    variant = Variant::End;
  } else {
    // The decoded name goes into the text as it is, not through render_string, e.g. "unknown
    // variant `ping`, expected `session_start` or `session_end`".
    std::string msg = "unknown variant `";
    msg += name;
    msg += "`, expected `session_start` or `session_end`";
    return r.fail(std::move(msg));
  }
  return true;
}

bool take_session_id(json::Scanner& r, json::Scalar& v, std::string& out) {
  // Moves the text out of the scalar, so a stored value can be taken only once. read_object takes
  // first_value[0] at most once, because a second occurrence fails as a duplicate first.
  if (v.kind != json::Kind::String) return r.fail_unpositioned(invalid_type(v, "a string"));
  out = std::move(v.text);
  return true;
}

// Only integers pass: 16000 is accepted, while 4294967296 and -1 give "invalid value". 16000.0 is
// a Float and gives "invalid type: floating point `16000.0`, expected u32".
bool take_sample_rate(json::Scanner& r, const json::Scalar& v, std::uint32_t& out) {
  switch (v.kind) {
    case json::Kind::UInt:
      if (v.uint > std::numeric_limits<std::uint32_t>::max()) {
        return r.fail_unpositioned("invalid value: integer `" + std::to_string(v.uint) + "`, expected u32");
      }
      out = static_cast<std::uint32_t>(v.uint);
      return true;
    case json::Kind::NegInt:
      return r.fail_unpositioned("invalid value: integer `" + std::to_string(v.neg) + "`, expected u32");
    default: return r.fail_unpositioned(invalid_type(v, "u32"));
  }
}

enum class Field : std::uint8_t { SessionId, SampleRate };

// The object form: "type" anywhere, the fields taken afterwards in text order.
bool read_object(json::Scanner& r, InboundMsg& msg) {
  // Occurrences of the two fields in text order. After a field's second
  // occurrence the outcome is decided, so at most two of each are noted.
  std::array<Field, 4> order{};
  std::size_t noted = 0;
  std::array<int, 2> seen{0, 0};
  // Only the first value of each field is kept. It is checked after the loop, once the tag is
  // known, because "type" may come after the fields.
  std::array<json::Scalar, 2> first_value;

  bool have_tag = false;
  // The initial End is never used. The loop either sets the tag, or the function fails with
  // missing field `type`.
  Variant variant = Variant::End;
  bool first = true;
  std::string scratch;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, &scratch, &key)) return false;
    if (r.at_end()) break;
    // The tag is read and checked as soon as its key appears, so a bad tag is reported ahead of
    // any type or duplicate error in the fields.
    if (key == "type") {
      // The duplicate is caught before its colon or value is read, so
      // {"type":"session_end","type":} reports the duplicate rather than a syntax error.
      if (have_tag) {
        r.skip_ws();
        return r.fail("duplicate field `type`");
      }
      if (!r.colon()) return false;
      if (!read_tag(r, variant)) return false;
      have_tag = true;
      continue;
    }
    int field = -1;
    if (key == "session_id") {
      field = static_cast<int>(Field::SessionId);
    } else if (key == "sample_rate") {
      field = static_cast<int>(Field::SampleRate);
    }
    if (!r.colon()) return false;
    // Unknown keys, and a field's third or later occurrence, are still parsed for syntax, but
    // their values are dropped.
    if (field < 0 || seen[static_cast<std::size_t>(field)] >= 2) {
      if (!r.value(nullptr)) return false;
      continue;
    }
    auto& count = seen[static_cast<std::size_t>(field)];
    order[noted++] = static_cast<Field>(field);
    // A second occurrence is parsed but not stored. It is noted in order only so that the replay
    // below raises the duplicate error at its place in the text.
    if (!r.value(count == 0 ? &first_value[static_cast<std::size_t>(field)] : nullptr)) {
      return false;
    }
    ++count;
  }
  // next_key stops on the closing brace without consuming it, so it is taken here.
  r.take();  // the closing brace
  r.leave();
  if (!have_tag) return r.fail("missing field `type`");

  std::optional<std::string> session_id;
  std::optional<std::uint32_t> sample_rate;
  // Replays the noted fields in text order, and the first error in that order wins.
  // {"type":"session_start","session_id":5,"session_id":"a"} reports the type of 5, while a valid
  // first id followed by a second one reports the duplicate.
  for (std::size_t k = 0; k < noted; ++k) {
    const Field f = order[k];
    if (f == Field::SessionId) {
      if (session_id) return r.fail_unpositioned("duplicate field `session_id`");
      std::string id;
      if (!take_session_id(r, first_value[0], id)) return false;
      session_id = std::move(id);
    } else if (variant == Variant::Start) {
      if (sample_rate) return r.fail_unpositioned("duplicate field `sample_rate`");
      std::uint32_t rate = 0;
      if (!take_sample_rate(r, first_value[1], rate)) return false;
      sample_rate = rate;
    }
  }
  // The missing-field checks run only after every present field has passed, with session_id
  // checked before sample_rate.
  if (!session_id) return r.fail_unpositioned("missing field `session_id`");
  if (variant == Variant::Start) {
    if (!sample_rate) return r.fail_unpositioned("missing field `sample_rate`");
    msg = SessionStart{std::move(*session_id), *sample_rate};
  } else {
    msg = SessionEnd{std::move(*session_id)};
  }
  return true;
}

// The array form: the tag first, then the fields in declaration order.
bool read_array(json::Scanner& r, InboundMsg& msg) {
  // enter has already consumed the opening bracket.
  if (!r.skip_ws()) return r.fail_peek("EOF while parsing a list");
  if (r.peek() == ']') {
    // An array with no elements has no tag. The bracket is consumed before the failure is
    // recorded.
    r.take();
    return r.fail("missing field `type`");
  }
  Variant variant = Variant::End;
  if (!read_tag(r, variant)) return false;

  // Holds the first two elements after the tag. Later ones are syntax-checked and counted but not
  // kept, so count can exceed 2.
  std::array<json::Scalar, 2> elems;
  std::size_t count = 0;
  for (;;) {
    if (!r.skip_ws()) return r.fail_peek("EOF while parsing a list");
    const unsigned char c = r.peek();
    if (c == ']') {
      r.take();
      break;
    }
    if (c != ',') return r.fail_peek("expected `,` or `]`");
    r.take();
    if (!r.skip_ws()) return r.fail_peek("EOF while parsing a value");
    if (r.peek() == ']') return r.fail_peek("trailing comma");
    if (!r.value(count < 2 ? &elems[count] : nullptr)) return false;
    ++count;
  }
  r.leave();

  // Counts leave out the tag, and each kept element is type-checked before the total length is
  // judged. ["session_start","a",16000,1] reaches count 3 and fails with "invalid length 3,
  // expected 2 elements in sequence". ["session_start",1,2,3] fails on the type of 1 instead.
  if (variant == Variant::Start) {
    static constexpr std::string_view kExpected =
        ", expected struct variant InboundMsg::SessionStart with 2 elements";
    SessionStart start;
    if (count < 1) return r.fail_unpositioned("invalid length 0" + std::string(kExpected));
    if (!take_session_id(r, elems[0], start.session_id)) return false;
    if (count < 2) return r.fail_unpositioned("invalid length 1" + std::string(kExpected));
    if (!take_sample_rate(r, elems[1], start.sample_rate)) return false;
    if (count > 2) {
      return r.fail_unpositioned("invalid length " + std::to_string(count) +
                                 ", expected 2 elements in sequence");
    }
    msg = std::move(start);
  } else {
    SessionEnd end;
    // ["session_end"] gives this length-0 error. ["session_end","a","b"] passes the id check and
    // then fails with "invalid length 2, expected 1 element in sequence".
    if (count < 1) {
      return r.fail_unpositioned(
          "invalid length 0, expected struct variant InboundMsg::SessionEnd with 1 element");
    }
    if (!take_session_id(r, elems[0], end.session_id)) return false;
    if (count > 1) {
      return r.fail_unpositioned("invalid length " + std::to_string(count) +
                                 ", expected 1 element in sequence");
    }
    msg = std::move(end);
  }
  return true;
}

// Only an object or an array can hold a message. Trailing text is checked only after the message
// itself is valid, so {"type":"x"} junk reports the unknown variant.
bool read_inbound(json::Scanner& r, InboundMsg& msg) {
  if (!r.skip_ws()) return r.fail_peek("EOF while parsing a value");
  const unsigned char c = r.peek();
  if (c == '{' || c == '[') {
    if (!r.enter()) return false;
    if (!(c == '{' ? read_object(r, msg) : read_array(r, msg))) return false;
    return r.trailing();
  }
  // Any other top-level value is parsed in full first. A malformed literal such as nul reports its
  // syntax error, while 5 reports "invalid type: integer `5`, expected internally tagged enum
  // InboundMsg" even if trailing text follows.
  json::Scalar v;
  if (!r.value(&v)) return false;
  return r.fail(invalid_type(v, "internally tagged enum InboundMsg"));
}

}  // namespace

// One scanner per frame. On failure, the error recorded by the step that failed is moved out.
ParseResult parse_inbound_msg(std::string_view text) {
  json::Scanner scanner(text);
  InboundMsg msg;
  if (!read_inbound(scanner, msg)) return unexpected(scanner.take_error());
  return msg;
}

}  // namespace tarnwell
