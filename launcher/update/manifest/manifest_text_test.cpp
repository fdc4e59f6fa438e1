#include "launcher/update/manifest/manifest_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "launcher/update/manifest/unicode_tables.h"

namespace quelby {
namespace {

TEST(FormatDouble, ShortestDigitsInPlainOrScientificForm) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {1.5, "1.5"},
      {1e3, "1000.0"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {std::ldexp(1.0, 64), "1.8446744073709552e+19"},
      {-std::ldexp(1.0, 64), "-1.8446744073709552e+19"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_double(c.value), c.expected);
  }
}

TEST(DebugQuoted, EscapesWhatWouldNotShowPlainly) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"7", "\"7\""},
      {"", "\"\""},
      {"a\"b\\c'", "\"a\\\"b\\\\c'\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"\x07\x1f\x7f", "\"\\u{7}\\u{1f}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},                   // next line, a control
      {"\xc2\xa0", "\"\\u{a0}\""},                   // no-break space
      {"\xe2\x80\x8b", "\"\\u{200b}\""},             // zero width space, a format char
      {"\xe2\x80\xa8", "\"\\u{2028}\""},             // line separator
      {"\xcd\xb8", "\"\\u{378}\""},                  // unassigned
      {"\xee\x80\x80", "\"\\u{e000}\""},             // private use
      {"e\xcc\x81", "\"e\\u{301}\""},                // combining acute accent
      {"\xe2\x80\x8d", "\"\\u{200d}\""},             // zero width joiner extends
      {"\xc3\xa9 \xe2\x82\xac", "\"\xc3\xa9 \xe2\x82\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(debug_quoted(c.text), c.expected);
  }
  EXPECT_EQ(debug_quoted(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(UnicodeTables, ClassifiesRangeEdges) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_TRUE(is_printable(U'~'));
  EXPECT_FALSE(is_printable(0x7F));
  EXPECT_FALSE(is_printable(0x3000));    // ideographic space
  EXPECT_TRUE(is_printable(0x4E00));     // inside a First/Last range
  EXPECT_TRUE(is_printable(0x9FFF));
  EXPECT_FALSE(is_printable(0xD800));
  EXPECT_FALSE(is_printable(0x10FFFF));  // private use
  EXPECT_FALSE(is_printable(0x110000));
  EXPECT_TRUE(is_grapheme_extend(0x300));
  EXPECT_TRUE(is_grapheme_extend(0x36F));
  EXPECT_FALSE(is_grapheme_extend(0x370));
  EXPECT_TRUE(is_grapheme_extend(0xE01EF));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
}

}  // namespace
}  // namespace quelby
