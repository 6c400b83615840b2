#include "app/app.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main() {
  // Closed standard streams would let a socket or log file take descriptor
  // 0, 1 or 2; park them on /dev/null instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened == -1) std::abort();
      if (opened != fd) {
        if (::dup2(opened, fd) == -1) std::abort();
        ::close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return tarnwell::run_process();
}
