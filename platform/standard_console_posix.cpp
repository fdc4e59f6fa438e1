#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/standard_console.h"

namespace quelby {

void prepare_process() {
  // A closed standard descriptor would be handed to the first socket or file
  // opened, and console text would go into it (or the Enter wait would read
  // it). Holding each closed one with /dev/null discards writes and gives
  // reads the end of input, as when there is no console at all.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  // A closed pipe on standard output or a socket must give an error, not end
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void write_stdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // no standard output, or it failed: drop the text
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

void read_stdin_line() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i)
      if (buffer[i] == '\n') return;
  }
}

}  // namespace quelby
