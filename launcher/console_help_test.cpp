#include "launcher/console_help.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "tests/support/defender_help.h"
#include "tests/support/recording_console.h"

namespace quelby {
namespace {

using test::RecordingConsole;

TEST(DefenderHelp, PrintsNineLinesEndingWithTheInstallFolder) {
  RecordingConsole console;
  show_defender_help(console, [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LOCALAPPDATA") return "/data";
    return std::nullopt;
  });
  const std::vector<std::string> expected =
      test::defender_help_lines("/data" + std::string(1, path_separator()) + "Quelby");
  EXPECT_EQ(console.lines, expected);
}

TEST(WaitForEnter, PromptsBeforeReading) {
  RecordingConsole console;
  wait_for_enter(console);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"PRESS ENTER TO CLOSE", "<read line>"}));
}

}  // namespace
}  // namespace quelby
