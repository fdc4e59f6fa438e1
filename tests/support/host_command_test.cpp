#include "tests/support/host_command.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quelby::test {
namespace {

TEST(HostCommand, GivesTheStatusAndTheOutput) {
  EXPECT_EQ(run_host_command("exit 0"), 0);
  EXPECT_EQ(run_host_command("exit 3"), 3);
  EXPECT_EQ(host_command_output("printf 'a \"b\" \\\\c'"), "a \"b\" \\c");
  EXPECT_EQ(host_command_output("printf x; exit 1"), std::nullopt);
}

TEST(HostCommand, HostPathsNameTheSameFiles) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / std::filesystem::path(u8"d\u00e9j\u00e0 vu.txt");
  write_text_file(file, "written here");
  EXPECT_EQ(host_command_output("cat '" + host_path(file) + "'"), "written here");
  ASSERT_EQ(run_host_command("printf 'from the host' > '" + host_path(file) + "'"), 0);
  EXPECT_EQ(read_text_file(file), "from the host");
}

}  // namespace
}  // namespace quelby::test
