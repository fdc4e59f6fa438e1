#include "launcher/install_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/support/defender_help.h"
#include "tests/support/recording_console.h"

namespace quelby {
namespace {

EnvironmentLookup fake_environment(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(InstallDir, TakesTheFirstBaseThatIsSet) {
  const std::string s(1, path_separator());
  struct Case {
    std::map<std::string, std::string> variables;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "/data"}, {"HOME", "/home/p"}}, "/data" + s + "Quelby"},
      {{{"LOCALAPPDATA", ""}, {"HOME", "/home/p"}}, "Quelby"},
      {{{"LOCALAPPDATA", "/data/"}}, "/data/Quelby"},
      {{{"HOME", "/home/p"}}, "/home/p" + s + ".local/share" + s + "Quelby"},
      {{{"HOME", ""}}, ".local/share" + s + "Quelby"},
      {{}, "." + s + "Quelby"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(resolve_install_dir(fake_environment(c.variables)), c.expected);
  }
}

using test::RecordingConsole;

TEST(DefenderHelp, PrintsNineLinesEndingWithTheInstallFolder) {
  RecordingConsole console;
  show_defender_help(console, fake_environment({{"LOCALAPPDATA", "/data"}}));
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
