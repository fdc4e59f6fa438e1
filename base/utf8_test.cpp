#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quelby {
namespace {

TEST(Utf8, FindsTheFirstBadSequence) {
  const struct {
    std::string bytes;
    std::size_t valid_up_to;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9},  // e-acute, euro, emoji
      {"a\xff", 1},
      {"a\x80", 1},                 // lone continuation
      {"\xc0\x80", 0},              // overlong NUL
      {"\xc1\xbf", 0},
      {"\xe0\x80\x80", 0},          // overlong
      {"ab\xed\xa0\x80", 2},        // surrogate
      {"\xed\x9f\xbf", 3},          // last before the surrogates
      {"\xf0\x80\x80\x80", 0},
      {"\xf4\x8f\xbf\xbf", 4},      // U+10FFFF
      {"\xf4\x90\x80\x80", 0},      // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"ab\xe2\x82", 2},            // cut short
      {"\xe2\x82x", 0},
      {"\xf0\x9f\x98", 0},
      {std::string("\xFF\xFE" "4\x00" "2\x00", 6), 0},  // UTF-16 with its mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_valid_up_to(c.bytes), c.valid_up_to);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid_up_to == c.bytes.size());
  }
}

TEST(Utf8, ReplacesEachBadSequenceByOneReplacementCharacter) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"/games/quelby/a.pak", "/games/quelby/a.pak"},
      {"/g/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8E\xAE", "/g/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8E\xAE"},
      {"/g/\xFF/x", "/g/\xEF\xBF\xBD/x"},
      {"/g/\xC3", "/g/\xEF\xBF\xBD"},
      {"\xE2\x82/\xE2\x82\xAC", "\xEF\xBF\xBD/\xE2\x82\xAC"},     // cut-short sequence is one
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},                         // broken by ASCII
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong slash
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(to_valid_utf8(c.text), c.shown);
  }
}

TEST(Utf8, ReadsCodePointsAndEncodesThemBack) {
  for (const char32_t c : {U'\0', U'a', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFD', U'\xFFFF',
                           U'\x10000', U'\x10FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string encoded;
    append_utf8(encoded, c);
    const Utf8Step step = next_utf8(encoded + "z");
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, c);
    EXPECT_EQ(step.length, encoded.size());
  }
  const Utf8Step broken = next_utf8("\xF0\x9F\x98");
  EXPECT_FALSE(broken.valid);
  EXPECT_EQ(broken.code_point, U'\xFFFD');
  EXPECT_EQ(broken.length, 3u);
}

}  // namespace
}  // namespace quelby
