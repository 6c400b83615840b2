// Routes the JSON log into a temporary file, for tests that read what was
// logged. Test helper.
#pragma once

#include "base/log.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwell::testing_support {

class LogCapture {
 public:
  // Captures at the default filter until destroyed; the log goes back to
  // standard output after.
  LogCapture() : LogCapture(nullptr, true) {}
  ~LogCapture() {
    if (!scoped_) return;
    log::install(log::Filter::from_env_value(nullptr), 1);
    ::close(write_fd_);
    ::close(read_fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // One capture of every event (TRACE and up) for the rest of the test
  // program, installed on first use.
  static LogCapture& whole_program() {
    static LogCapture* capture = new LogCapture("trace", false);
    return *capture;
  }

  // Every whole line so far, parsed.
  std::vector<nlohmann::json> lines() const {
    std::vector<nlohmann::json> out;
    for (const std::string& line : raw_lines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The raw lines whose message is `message`, in order.
  std::vector<std::string> with_message(const std::string& message) const {
    std::vector<std::string> out;
    for (std::string& line : raw_lines()) {
      if (nlohmann::json::parse(line)["fields"]["message"] == message) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  LogCapture(const char* filter, bool scoped) : scoped_(scoped) {
    char path[] = "/tmp/tarnwell-log-capture-XXXXXX";
    write_fd_ = ::mkstemp(path);
    if (write_fd_ < 0) throw std::runtime_error("mkstemp failed");
    // Read through a descriptor opened up front: a test may run with no
    // descriptor numbers to spare.
    read_fd_ = ::open(path, O_RDONLY);
    ::unlink(path);
    if (read_fd_ < 0) throw std::runtime_error("cannot reopen the log capture file");
    log::install(log::Filter::from_env_value(filter), write_fd_);
  }

  // The lines written so far; a line still being written has no newline yet
  // and is left out.
  std::vector<std::string> raw_lines() const {
    std::string text;
    char buf[65536];
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(read_fd_, buf, sizeof buf, offset);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      offset += n;
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }

  bool scoped_;
  int write_fd_ = -1;
  int read_fd_ = -1;
};

}  // namespace tarnwell::testing_support
