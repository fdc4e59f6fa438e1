#include "platform/standard_console.h"

#include <string>

namespace quelby {
namespace {

class StandardConsole final : public Console {
 public:
  void print_line(std::string_view line) override {
    // One write per line, so the line is complete before the next step.
    std::string text(line);
    text += '\n';
    write_stdout(text);
  }
  void read_line() override { read_stdin_line(); }
};

}  // namespace

Console& standard_console() {
  static StandardConsole console;
  return console;
}

}  // namespace quelby
