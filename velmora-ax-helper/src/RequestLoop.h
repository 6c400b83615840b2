// The request loop: one JSON request per input line, one reply line each.
#pragma once

#include "Platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The output for one input line (without its line feed): the reply line
// with its line feed, or nothing for a line that is blank after trimming.
std::optional<std::string> answerLine(Platform& ax, std::string_view rawLine);

// The helper's exit codes.
inline constexpr int kExitEndOfInput = 0;     // every request was answered
inline constexpr int kExitOutputFailed = 1;   // a reply could not be written
inline constexpr int kExitBadInvocation = 2;  // test programs: bad arguments or fixture

// Reads lines from inputFd until end of input and answers each on outputFd,
// one write per reply, before the next line is handled. A last line
// without a line feed is answered too. Answers the exit code:
// kExitEndOfInput, or kExitOutputFailed when a reply cannot be written.
int runRequestLoop(Platform& ax, int inputFd, int outputFd);

// Process entry of a helper program: ignores SIGPIPE and runs the loop over
// standard input and output.
int runHelperProcess(Platform& ax);

}  // namespace velmora
