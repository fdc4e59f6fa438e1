#include "platform/path.h"

#include <gtest/gtest.h>

namespace quelby {
namespace {

TEST(JoinPath, PutsOneSeparatorBetweenUnlessTheBaseEndsInOne) {
  const std::string s(1, path_separator());
  struct Case {
    std::string base, name, joined;
  };
  const Case cases[] = {
      {"base", "name", "base" + s + "name"},
      {"", "Quelby", "Quelby"},
      {"base/", "name", "base/name"},
      {"/home/p", ".local/share", "/home/p" + s + ".local/share"},
      {"a" + s + "b", "c", "a" + s + "b" + s + "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.name);
    EXPECT_EQ(join_path(c.base, c.name), c.joined);
  }
}

}  // namespace
}  // namespace quelby
