#include "platform/win32_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelby::win32 {
namespace {

TEST(Win32Text, Utf8ToWideReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"plain", L"plain"},
      {"\xc3\xa9\xe2\x98\x83\xf0\x9f\x98\x80", L"\u00e9\u2603\U0001F600"},
      {"a\xffz", L"a\ufffdz"},                  // a byte that never starts a sequence
      {"a\xe2\x98z", L"a\ufffdz"},              // a sequence that breaks off
      {"\xc0\xaf", L"\ufffd\ufffd"},            // overlong "/"
      {"\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},  // an encoded surrogate
      {"\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"end\xf0\x9f\x98", L"end\ufffd"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(to_wide(c.utf8), c.wide);
  }
}

TEST(Win32Text, WideToUtf8ReplacesUnpairedSurrogatesOrRefusesThem) {
  struct Case {
    std::wstring wide;
    std::string replaced;
    bool valid;
  };
  const std::wstring lone_high(1, static_cast<wchar_t>(0xD83D));
  const std::wstring lone_low(1, static_cast<wchar_t>(0xDE00));
  const Case cases[] = {
      {L"C:\\Users\\\u00e9", "C:\\Users\\\xc3\xa9", true},
      {L"\U0001F600", "\xf0\x9f\x98\x80", true},
      {L"a" + lone_high + L"b", "a\xef\xbf\xbd" "b", false},
      {L"a" + lone_low, "a\xef\xbf\xbd", false},
      {lone_low + lone_high, "\xef\xbf\xbd\xef\xbf\xbd", false},
      {L"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replaced);
    EXPECT_EQ(to_utf8(c.wide), c.replaced);
    const std::optional<std::string> strict = to_utf8_strict(c.wide);
    EXPECT_EQ(strict.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*strict, c.replaced);
    }
  }
}

}  // namespace
}  // namespace quelby::win32
