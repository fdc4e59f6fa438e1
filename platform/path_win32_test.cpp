#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace quelby {
namespace {

TEST(JoinPathWin32, DrivesAndSeparators) {
  struct Case {
    std::string base, name, joined;
  };
  const Case cases[] = {
      {"C:\\Users\\p\\AppData\\Local", "Quelby", "C:\\Users\\p\\AppData\\Local\\Quelby"},
      {"C:", "Quelby", "C:Quelby"},
      {"c:", "Quelby", "c:Quelby"},
      {"1:", "Quelby", "1:\\Quelby"},
      {"C:\\", "Quelby", "C:\\Quelby"},
      {"D:/games/", "Quelby", "D:/games/Quelby"},
      {"C:\\Users\\p", ".local/share", "C:\\Users\\p\\.local/share"},
      {"\\\\server\\share", "game", "\\\\server\\share\\game"},
      {".", "Quelby", ".\\Quelby"},
      {"", "Quelby", "Quelby"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.name);
    EXPECT_EQ(join_path(c.base, c.name), c.joined);
  }
}

TEST(JoinPathWin32, ExtendedLengthBasesAreRebuiltWithBackslashes) {
  struct Case {
    std::string base, name, joined;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\p", ".local/share", "\\\\?\\C:\\Users\\p\\.local\\share"},
      {"\\\\?\\C:\\Users\\p\\", "game", "\\\\?\\C:\\Users\\p\\game"},
      {"\\\\?\\C:\\Users\\p", "./a/../b//c", "\\\\?\\C:\\Users\\p\\b\\c"},
      {"\\\\?\\C:\\Users\\p", "../../../../x", "\\\\?\\C:\\x"},
      {"\\\\?\\C:", "game", "\\\\?\\C:\\game"},
      {"\\\\?\\C:\\", "..", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\dir", "../../x", "\\\\?\\UNC\\server\\share\\x"},
      // "/" is an ordinary character in the base of an extended-length path.
      {"\\\\?\\C:\\a/b", "c", "\\\\?\\C:\\a/b\\c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.name);
    EXPECT_EQ(join_path(c.base, c.name), c.joined);
  }
}

}  // namespace
}  // namespace quelby
