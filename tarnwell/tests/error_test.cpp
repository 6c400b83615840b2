// Error values and the start-up error report.
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

// Causes are indented four spaces and numbered from 0 only when there are two or more;
// continuation lines of a numbered cause align under its text.
TEST(ErrorReport, Layouts) {
  EXPECT_EQ(format_error_report(Error("invalid digit found in string")),
            "Error: invalid digit found in string\n");
  EXPECT_EQ(format_error_report(Error("load silero_vad from x.onnx", {"bad model"})),
            "Error: load silero_vad from x.onnx\n\nCaused by:\n    bad model\n");
  EXPECT_EQ(format_error_report(Error("top", {"first\nsecond line", "root"})),
            "Error: top\n\nCaused by:\n    0: first\n       second line\n    1: root\n");
  // With a single cause, each of its lines gets the plain four-space indent.
  EXPECT_EQ(format_error_report(Error("single", {"a\nb"})), "Error: single\n\nCaused by:\n    a\n    b\n");
  // with_context puts the wrapped error's message ahead of that error's causes, giving outer, then
  // middle, then inner.
  auto wrapped = Error::with_context("outer", Error("middle", {"inner"}));
  EXPECT_EQ(wrapped.causes(), (std::vector<std::string>{"middle", "inner"}));
  // The number is the platform's own (98 on Linux, 48 on macOS).
  EXPECT_EQ(std::string(os_error(EADDRINUSE).what()),
            "Address already in use (os error " + std::to_string(EADDRINUSE) + ")");
}

}  // namespace
}  // namespace tarnwell
