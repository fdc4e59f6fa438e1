/*
 * Checks resolve_install_dir against a fake environment built from a map, with one case for each
 * base and for empty values.
 */
#include "launcher/install_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/path.h"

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

}  // namespace
}  // namespace quelby
