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
  RecordingConsole() = default;
  /// Keeps the lines in `events` instead, among what else a test records there.
  explicit RecordingConsole(std::vector<std::string>& events) : target_(&events) {}
  RecordingConsole(const RecordingConsole&) = delete;
  RecordingConsole& operator=(const RecordingConsole&) = delete;

  void print_line(std::string_view line) override { target_->emplace_back(line); }
  void read_line() override { target_->emplace_back("<read line>"); }

  std::vector<std::string> lines;

 private:
  std::vector<std::string>* target_ = &lines;
};

}  // namespace quelby::test
