/*
 * Builds chained errors and renders them. with_context puts a new message over the cause's message
 * and that cause's own chain. os_error turns an errno into text. format_error_report prints the
 * message, then an indented cause list that is numbered when it holds more than one cause.
 */
#include "base/error.h"

#include <cstdio>
#include <cstring>

namespace tarnwell {

// The cause's own message comes first, then its chain when it is an Error, so wrapping keeps the
// chain outermost first: context C over Error(A, {B}) gives C with causes {A, B}.
Error Error::with_context(std::string context, const std::exception& cause) {
  std::vector<std::string> chain{cause.what()};
  if (const auto* inner = dynamic_cast<const Error*>(&cause)) {
    chain.insert(chain.end(), inner->causes().begin(), inner->causes().end());
  }
  return Error(std::move(context), std::move(chain));
}

Error os_error(int errnum) {
  char buf[256];
  const char* text = buf;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU variant returns the text to use, which may be a static string rather than buf, so text
  // takes its result.
  text = strerror_r(errnum, buf, sizeof buf);
#else
  if (strerror_r(errnum, buf, sizeof buf) != 0) std::snprintf(buf, sizeof buf, "Unknown error %d", errnum);
#endif
  return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

namespace {

// Appends `text`, continuing each further line after `indent`.
void append_indented(std::string& out, const std::string& text, const char* indent) {
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string format_error_report(const std::exception& error) {
  std::string out = "Error: ";
  out += error.what();
  const auto* chained = dynamic_cast<const Error*>(&error);
  if (chained != nullptr && !chained->causes().empty()) {
    const auto& causes = chained->causes();
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes[0], "    ");
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "\n%5zu: ", i);
        out += index;
        append_indented(out, causes[i], "       ");
      }
    }
  }
  out.push_back('\n');
  return out;
}

}  // namespace tarnwell
