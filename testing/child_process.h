// Starts a program as a child process with its own environment, feeds and
// reads its standard streams, and reports how it ended. Test helper.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testing_support {

struct Exit {
  bool exited = false;  // false: killed by a signal (or still running)
  int code = -1;        // exit code, or the signal number when !exited
};

class ChildProcess {
 public:
  // `env`: variables to set (value) or unset (nullopt) on top of this
  // process's environment.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
               std::optional<std::string> working_dir = std::nullopt);
  ~ChildProcess();  // kills and reaps the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Next complete line of standard output (without its newline), or none on
  // end of stream or when `timeout` passes.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Reads lines until one contains `needle`; returns it, or none.
  std::optional<std::string> wait_for_line(const std::string& needle,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every standard-output line read so far.
  const std::vector<std::string>& lines() const { return lines_; }

  // Writes to the child's standard input; close_stdin() sends end of input.
  void write_stdin(const std::string& data);
  void close_stdin();
  // Closes the reading end of the child's standard output: its writes fail.
  void close_stdout();

  // Waits for the end (up to `timeout`, then kills), drains both streams.
  Exit wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void kill(int signal = 9);

  // Whole standard output / error once wait() has returned.
  std::string out() const;
  const std::string& err() const { return err_; }

 private:
  void pump(std::chrono::milliseconds timeout);  // moves available bytes into buffers
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_buf_, err_;
  std::vector<std::string> lines_;
  std::string consumed_out_;
  bool out_eof_ = false, err_eof_ = false;
  std::optional<Exit> exit_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Tries to connect to 127.0.0.1:`port` every 20 ms until a connection is
// accepted (true), `limit` has passed, or `gave_up` says there is no point
// any longer (for example, the server has exited): false.
bool wait_until_accepting(int port, std::chrono::milliseconds limit, const std::function<bool()>& gave_up);

// Runs `argv` to completion with the given environment and stdin text.
struct RunResult {
  Exit exit;
  std::string out, err;
};
// With `close_stdout`, the child's standard output has no reader at all.
RunResult run(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
              const std::string& input = "", std::chrono::milliseconds timeout = std::chrono::seconds(60),
              bool close_stdout = false);

// The executable `configured` (a path the build found, may be empty), else
// `name` on PATH; empty when neither exists.
std::string find_program(const std::string& configured, const std::string& name);

}  // namespace testing_support
