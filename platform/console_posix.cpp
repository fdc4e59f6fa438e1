#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/console.h"

namespace quelby {

void prepare_process() {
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
