/*
 * Runs a child program with input through testing_support::run, allowing up to five minutes. It
 * then splits the child's output into lines.
 */
#include "support/HelperProcess.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmora::testing {

ProcessResult runProcess(const std::vector<std::string>& argv, std::string_view input, bool closeOutput) {
    const auto run = testing_support::run(argv, {}, std::string(input), std::chrono::minutes(5), closeOutput);
    ProcessResult result;
    result.output = run.out;
    result.exited = run.exit.exited;
    // exit.code holds the exit status or, when the child did not exit, the signal. The two are
    // split so the unused field reads -1 or 0.
    result.exitCode = run.exit.exited ? run.exit.code : -1;
    result.signal = run.exit.exited ? 0 : run.exit.code;
    return result;
}

std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        // A trailing piece without a line feed fails the test and is not returned as a line.
        if (end == std::string::npos) {
            ADD_FAILURE() << "output does not end with a line feed: " << output.substr(start);
            break;
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace velmora::testing
