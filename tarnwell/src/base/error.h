// Error values that carry a message and a chain of causes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwell {

// An error with its own message and the messages of its causes, outermost
// first. Thrown by start-up steps and returned by fallible operations.
class Error : public std::runtime_error {
 public:
  explicit Error(std::string message, std::vector<std::string> causes = {})
      : std::runtime_error(std::move(message)), causes_(std::move(causes)) {}

  // Wraps `cause` (with its own chain) under a new context message.
  static Error with_context(std::string context, const std::exception& cause);

  const std::vector<std::string>& causes() const { return causes_; }

 private:
  std::vector<std::string> causes_;
};

// An operating-system error: "<description> (os error N)".
Error os_error(int errnum);

// The start-up error report: "Error: ...", then the "Caused by:" block.
std::string format_error_report(const std::exception& error);

}  // namespace tarnwell
