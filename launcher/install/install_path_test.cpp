#include "launcher/install/install_path.h"

#include <gtest/gtest.h>

namespace quelby {
namespace {

TEST(PlaceEntry, DropsTheTopFolderAndJoinsTheRest) {
  struct Case {
    const char* safe_path;
    const char* relative;
    bool escapes;
    bool game_executable;
  };
  const Case cases[] = {
      {"top/quelby.exe", "quelby.exe", false, true},
      {"top/data/a.pak", "data\\a.pak", false, false},
      {"top", "", false, false},
      {"top/", "", false, false},
      {"quelby.exe", "", false, false},
      {"./top/x", "top\\x", false, false},
      {".", "", false, false},
      {".\\x", "x", false, false},
      {"top//a\\.\\b", "a\\b", false, false},
      {"top/./", "", false, false},
      {"top\\a\\..\\b", "a\\..\\b", false, false},
      {"top/..", "..", true, false},
      {"top/../x", "..\\x", true, false},
      {"top/a/../../x/..", "a\\..\\..\\x\\..", true, false},
      {"top/...", "...", false, false},
      {".top/a", "a", false, false},
      {"top/sub/quelby.exe", "sub\\quelby.exe", false, false},
      {"top/sub/../quelby.exe", "sub\\..\\quelby.exe", false, true},
      {"top/quelby.exe/..", "quelby.exe\\..", false, false},
      {"top/Quelby.exe", "Quelby.exe", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.safe_path);
    const EntryPlace place = place_entry(c.safe_path, '\\');
    EXPECT_EQ(place.relative, c.relative);
    EXPECT_EQ(place.escapes, c.escapes);
    EXPECT_EQ(place.game_executable, c.game_executable);
  }
  EXPECT_EQ(place_entry("top\\a/b", '/').relative, "a/b");
}

TEST(DescribeFileError, ShowsTheTargetAsValidText) {
  EXPECT_EQ(describe_file_error("/g/\xFF", "Invalid checksum"), "/g/\xEF\xBF\xBD: Invalid checksum");
}

}  // namespace
}  // namespace quelby
