#include "launcher/utf8.h"

#include <gtest/gtest.h>

namespace quelby {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // e-acute, euro, emoji
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC3", false},                                 // cut short
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xE0\x80\xAF", false},                         // overlong
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {std::string_view("\xFF\xFE" "4\x00" "2\x00", 6), false},  // UTF-16 with its mark
      {"\x80", false},                                 // lone continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace quelby
