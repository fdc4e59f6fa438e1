#pragma once

#include <string_view>

namespace quelby {

/// Where the launcher's lines go and its one line of input comes from.
class Console {
 public:
  virtual ~Console() = default;
  /// Writes `line` and a line feed at once; without standard output the text
  /// is dropped.
  virtual void print_line(std::string_view line) = 0;
  /// Reads one line of standard input, or to its end, and discards it.
  virtual void read_line() = 0;
};

}  // namespace quelby
