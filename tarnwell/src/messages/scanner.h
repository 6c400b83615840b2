// The JSON scanner under the control-message reader: one pass over the
// frame's bytes that reads values, keys and punctuation and fails with the
// reader's error texts and positions.
//
// Every error text and the place where its position stands is part of what
// the client sees, so the scanner decides exactly which byte it has taken
// when it fails: an unexpected byte that it only looked at counts as taken
// ("peek" errors below).
#pragma once

#include "messages/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::json {

// Reads `text` as one JSON value followed by whitespace only, with the
// scanner's error texts, positions and nesting limit but without any message
// semantics. Empty when the text is well-formed.
std::optional<ParseError> check_syntax(std::string_view text);

// Arrays and objects nest at most this deep, ignored values included.
inline constexpr int kMaxDepth = 127;

enum class Kind { Null, Bool, UInt, NegInt, Float, String, Seq, Map };

// What the scanner keeps of a value whose content matters (field values, the
// tag, a top-level scalar). Containers are kept as their kind only.
struct Scalar {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;
  std::int64_t neg = 0;
  double real = 0.0;
  std::string text;
};

// Reads one text. Every reading step returns false after it has recorded its
// error, which take_error() then hands out.
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  ParseError take_error() { return std::move(error_); }

  // Skips whitespace; true when a byte follows.
  bool skip_ws() {
    while (i_ < n_) {
      const unsigned char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++i_;
    }
    return false;
  }
  // The byte at the position (after skip_ws() returned true), and taking it.
  unsigned char peek() const { return s_[i_]; }
  void take() { ++i_; }

  // Error positioned just after the bytes taken so far.
  bool fail(std::string message) { return fail_at(std::move(message), i_); }
  // Error positioned just after the byte looked at (at the end when none).
  bool fail_peek(std::string message) { return fail_at(std::move(message), i_ < n_ ? i_ + 1 : n_); }
  // Error without a position.
  bool fail_unpositioned(std::string message) {
    error_ = ParseError{std::move(message), 0, 0};
    return false;
  }

  // One value of any kind; `out` (when given) receives what is kept of it.
  bool value(Scalar* out);

  // At '[' or '{': takes the bracket unless it opens one level too many.
  bool enter();
  // After the closing bracket or brace of a level that enter() opened.
  void leave() { --depth_; }

  // Before a member key (or the closing brace). Sets at_end() and leaves the
  // brace untaken when the object ends; else reads the key. With `scratch`,
  // `key` receives the decoded key.
  bool next_key(bool& first, std::string* scratch, std::string_view* key);
  bool at_end() const { return at_end_; }

  // The colon after a key.
  bool colon();

  // Reads a "type" value: only a string is read as text (into `name`, with
  // `is_name` set); other scalars are read for their rendering into `other`;
  // a container is not entered.
  bool tag(std::string* scratch, std::string_view* name, bool& is_name, Scalar& other);

  // Whitespace only up to the end.
  bool trailing();

 private:
  bool fail_at(std::string message, std::size_t pos);

  // After '[': elements up to and including ']'.
  bool skip_array();
  // After '{': members up to and including '}'.
  bool skip_object();

  // After the opening quote: reads up to and including the closing quote.
  // With `scratch`, `result` receives the decoded text (a view of the input
  // when there are no escapes, else of *scratch).
  bool string_body(std::string* scratch, std::string_view* result);
  // After a backslash in a string.
  bool escape(std::string* out);
  bool hex4(std::uint32_t& value);
  // After "\u".
  bool unicode_escape(std::string* out);

  // After the first letter of true, false or null.
  bool ident(const char* rest);

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
  // At '-' or a digit.
  bool number(Scalar* out);

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = 0;
  bool at_end_ = false;
  ParseError error_;
};

}  // namespace tarnwell::json
