// Runs a helper program as a child process: feeds it input on standard
// input, collects its standard output until it closes, and waits for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct ProcessResult {
    std::string output;
    bool exited = false;  // ended by exit (not by a signal)
    int exitCode = -1;
    int signal = 0;
};

// closeOutput: the reading end of the child's standard output is closed
// before any input is sent, so that every write of the child fails.
ProcessResult runProcess(const std::vector<std::string>& argv, std::string_view input, bool closeOutput = false);

// The output split into lines; every line must end with a line feed (the
// function fails the current test otherwise).
std::vector<std::string> outputLines(const std::string& output);

}  // namespace velmora::testing
