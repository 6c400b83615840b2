// Routes the JSON log into a temporary file for the life of the object.
// Test helper.
#pragma once

#include "base/log.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnwell::testing_support {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { log::install(log::Filter::from_env_value(nullptr), fileno(file_)); }
  ~LogCapture() {
    log::install(log::Filter::from_env_value(nullptr), 1);
    std::fclose(file_);
  }
  std::vector<nlohmann::json> lines() const {
    std::string text;
    char buf[4096];
    ::lseek(fileno(file_), 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fileno(file_), buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace tarnwell::testing_support
