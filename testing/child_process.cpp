/*
 * Runs a program as a child process through fork and execve, with pipes for its stdin, stdout and
 * stderr and an environment built from this process's own with per-call overrides. pump is the one
 * place output is read: read_line, wait_for_line, write_stdin and wait all call it, so the child
 * is never blocked on a full output pipe. Stdout collects in out_buf_; lines that have been read
 * move to consumed_out_ and lines_, so out() still returns the whole output. wait reaps the child
 * once and caches the result in exit_; the destructor kills and reaps a child that was never
 * waited for. Free helpers pick a loopback port, wait until a port accepts connections, run a
 * program to completion, and look a program up on PATH.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, declared here so the child's environment can start from a copy of it.
extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// FD_CLOEXEC goes on both ends. dup2 clears that flag on the copies placed at descriptors 0, 1 and
// 2, so only those survive execve and the raw pipe ends close in the child.
void make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           std::map<std::string, std::optional<std::string>> env,
                           std::optional<std::string> working_dir) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading fails our writes, no more
  // Build the environment before forking.
  std::map<std::string, std::string> merged;
  // Entries without an '=' are skipped.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // An override with a value sets the variable, and nullopt removes it.
  for (auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  // env_strings and argv must outlive the pointer arrays until execve, and they do, because all of
  // them stay alive through the fork. The arrays are built before fork so that the child does no
  // allocation.
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Exit status 126 means chdir failed and 127 means execve failed. wait reports either one as a
    // normal exit code.
    if (working_dir && ::chdir(working_dir->c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only the write end of stdin and the read ends of stdout and stderr. The
  // child's ends are closed so that end of stream is seen when the child exits.
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (!exit_) {
    kill(SIGKILL);
    wait(std::chrono::seconds(10));
  }
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Polls the streams still open for up to timeout and reads at most one 64 KiB chunk from each
// ready stream. A read of 0, or a failure other than EINTR, marks that stream at end. A timeout or
// poll error simply returns.
void ChildProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int n = 0;
  if (!out_eof_) fds[n++] = {out_fd_, POLLIN, 0};
  if (!err_eof_) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return;
  int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count()));
  if (r <= 0) return;
  char buf[65536];
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    bool is_out = fds[i].fd == out_fd_;
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      (is_out ? out_eof_ : err_eof_) = true;
    } else {
      (is_out ? out_buf_ : err_).append(buf, static_cast<std::size_t>(got));
    }
  }
}

// Returns the next stdout line without its newline, pumping until the deadline. A final partial
// line with no newline is never returned, but it stays in out().
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      consumed_out_ += out_buf_.substr(0, nl + 1);
      out_buf_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    if (out_eof_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

// Lines that do not match are consumed and dropped here, but they remain in lines_ and out().
std::optional<std::string> ChildProcess::wait_for_line(const std::string& needle,
                                                       std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
  }
}

void ChildProcess::write_stdin(const std::string& data) {
  // Writes and reads side by side, so that a child busy writing a full
  // output pipe cannot stall the feed.
  if (in_fd_ < 0) return;
  ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
  // When the pipe is full, the loop checks it without waiting. If it is still not writable, the
  // loop drains the child's output for 10 ms and then retries.
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the child stopped reading
    pollfd in{in_fd_, POLLOUT, 0};
    if (::poll(&in, 1, 0) == 0) pump(std::chrono::milliseconds(10));
  }
}

// Marks stdout at end so pump stops polling it. SIGPIPE was ignored before fork, and that setting
// survives execve, so the child's later writes to stdout fail with EPIPE instead of killing it.
void ChildProcess::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  out_eof_ = true;
}

void ChildProcess::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

// Does nothing once the child has been reaped, so a pid reused by the system is never signalled.
void ChildProcess::kill(int signal) {
  if (!exit_ && pid_ > 0) ::kill(pid_, signal);
}

// Checks waitpid every 20 ms or so while pumping output. Past the deadline it sends SIGKILL and
// blocks until the child is reaped. It then drains the pipes for up to another timeout, and the
// result is cached for later calls.
Exit ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_) return *exit_;
  auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    pump(std::chrono::milliseconds(20));
  }
  // Descendants may keep the pipes open: drain until end of stream or the deadline.
  auto drain_deadline = Clock::now() + timeout;
  while ((!out_eof_ || !err_eof_) && Clock::now() < drain_deadline) pump(std::chrono::milliseconds(100));
  Exit e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // For a child ended by a signal, code holds the signal number rather than an exit status.
    e.code = WTERMSIG(status);
  }
  exit_ = e;
  return e;
}

std::string ChildProcess::out() const { return consumed_out_ + out_buf_; }

// Binds port 0 on loopback so the kernel chooses a port. The socket is closed before returning, so
// the caller binds the port afresh.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tries to connect every 20 ms. It returns false at the deadline, when gave_up reports true, or if
// a socket cannot be created.
bool wait_until_accepting(int port, std::chrono::milliseconds limit, const std::function<bool()>& gave_up) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gave_up && gave_up()) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (accepted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// stdout is closed before the input is written, when that is asked for. All of the input is
// written and then stdin is closed, so the child sees end of input before wait starts its timeout.
RunResult run(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
              const std::string& input, std::chrono::milliseconds timeout, bool close_stdout) {
  ChildProcess child(std::move(argv), std::move(env));
  if (close_stdout) child.close_stdout();
  child.write_stdin(input);
  child.close_stdin();
  RunResult r;
  r.exit = child.wait(timeout);
  r.out = child.out();
  r.err = child.err();
  return r;
}

// An executable configured path wins. Otherwise PATH entries are tried in order, with empty
// entries skipped. An empty string means nothing was found.
std::string find_program(const std::string& configured, const std::string& name) {
  if (!configured.empty() && ::access(configured.c_str(), X_OK) == 0) return configured;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace testing_support
