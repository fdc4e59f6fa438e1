#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace quelby::test {

/// A console that keeps every printed line; a read of input shows as the
/// line "<read line>".
class RecordingConsole : public Console {
 public:
  void print_line(std::string_view line) override { lines.emplace_back(line); }
  void read_line() override { lines.emplace_back("<read line>"); }

  std::vector<std::string> lines;
};

}  // namespace quelby::test
