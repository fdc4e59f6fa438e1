#include "launcher/install/build_marker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace quelby {
namespace {

TEST(BuildMarker, ReadsTrimmedUnsignedDecimalElseZero) {
  struct Case {
    std::string text;
    std::uint64_t build;
  };
  const Case cases[] = {
      {"42", 42},
      {"  42  ", 42},
      {"\t42\r\n", 42},
      {"\xC2\xA0" "42" "\xE3\x80\x80", 42},  // U+00A0 and U+3000 around it
      {"\xC2\x85\xE2\x80\xA8" "7" "\xE1\x9A\x80\xE2\x81\x9F", 7},
      {"+42", 42},
      {"0042", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"", 0},
      {" \t\r\n", 0},
      {"+", 0},
      {"-", 0},
      {"-0", 0},
      {"-42", 0},
      {"++42", 0},
      {"+-42", 0},
      {"4 2", 0},
      {"42a", 0},
      {"4.2", 0},
      {"0x2A", 0},
      {"18446744073709551616", 0},
      {"\xEF\xBB\xBF" "42", 0},  // a byte-order mark is not white space
      {"\xE2\x80\x8B" "42", 0},  // nor is a zero-width space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(parse_build_marker(c.text), c.build);
  }
}

TEST(BuildMarker, UnreadableMarkersCountAsZero) {
  test::TempDir dir;
  EXPECT_EQ(read_installed_build(dir.path().string()), 0u) << "missing";
  EXPECT_EQ(read_installed_build(dir / "no such folder"), 0u);

  test::write_text_file(dir.path() / "build.txt", "42\n");
  EXPECT_EQ(read_installed_build(dir.path().string()), 42u);

  test::write_text_file(dir.path() / "build.txt", std::string("\xFF\xFE" "4\0" "2\0", 6));
  EXPECT_EQ(read_installed_build(dir.path().string()), 0u) << "UTF-16";

  test::write_text_file(dir.path() / "build.txt", "4\xFF" "2");
  EXPECT_EQ(read_installed_build(dir.path().string()), 0u) << "not UTF-8";

  test::TempDir other;
  std::filesystem::create_directory(other.path() / "build.txt");
  EXPECT_EQ(read_installed_build(other.path().string()), 0u) << "a folder";
}

}  // namespace
}  // namespace quelby
