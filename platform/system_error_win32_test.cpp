#include "platform/system_error.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace quelby {
namespace {

// The words come from the system and differ between systems; the ending and the
// fallback forms are the system's own contract.
TEST(SystemErrorWin32, MessageThenCodeWithoutTrailingLineBreak) {
  for (const int code : {2, 5, 145, 183, 10061}) {
    const std::string ending = " (os error " + std::to_string(code) + ")";
    const SystemError error = system_error(code);
    SCOPED_TRACE(error.text);
    EXPECT_EQ(error.code, code);
    ASSERT_TRUE(error.text.ends_with(ending));
    const std::string message = error.text.substr(0, error.text.size() - ending.size());
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(message.back(), ' ');
  }
}

TEST(SystemErrorWin32, CodesWithoutAMessageUseTheFallback) {
  // Bit 29 marks application codes, which the system's table never holds.
  struct Case {
    int code;
    std::string text;
  };
  const Case cases[] = {
      {0x2000FFFF,
       "OS Error 536936447 (FormatMessageW() returned error 317) (os error 536936447)"},
      {-1, "OS Error -1 (FormatMessageW() returned error 317) (os error -1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(system_error(c.code).text, c.text);
  }
}

TEST(SystemErrorWin32, LastErrorIsTheThreadsLastError) {
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  const SystemError error = last_system_error();
  EXPECT_EQ(error.code, 2);
  EXPECT_TRUE(error.text.ends_with(" (os error 2)")) << error.text;
}

}  // namespace
}  // namespace quelby
