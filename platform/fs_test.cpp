#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quelby {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

bool ends_with_os_error(const std::string& text) {
  return text.ends_with(")") && text.find(" (os error ") != std::string::npos;
}

TEST(PathPresent, FollowsLinksAndCountsFoldersAsPresent) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "folder");
  EXPECT_TRUE(path_present(dir / "file"));
  EXPECT_TRUE(path_present(dir / "folder"));
  EXPECT_FALSE(path_present(dir / "missing"));
  EXPECT_FALSE(path_present(dir / "file/below"));
#ifndef _WIN32
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_FALSE(path_present(dir / "dangling"));
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  EXPECT_TRUE(path_present(dir / "link"));
#endif
}

TEST(CreateDirectories, MakesEveryMissingParent) {
  test::TempDir dir;
  const std::string deep = join_path(join_path(join_path(dir / "a", "b"), "c"), "d");
  ASSERT_TRUE(create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_directories(deep)) << "an existing folder is fine";
}

TEST(CreateDirectories, FailsWhereAFileIsInTheWay) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "file", "x");
  for (const std::string& path : {dir / "file", join_path(dir / "file", "sub")}) {
    SCOPED_TRACE(path);
    auto made = create_directories(path);
    ASSERT_FALSE(made);
    EXPECT_TRUE(ends_with_os_error(made.error().text)) << made.error().text;
    EXPECT_NE(made.error().code, 0);
  }
}

TEST(WriteFile, CreatesTruncatesAndReadsBack) {
  test::TempDir dir;
  const std::string path = dir / "out.txt";
  ASSERT_TRUE(write_file(path, bytes_of("a longer first content")));
  ASSERT_TRUE(write_file(path, bytes_of("short")));
  auto content = read_file(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "short");
  ASSERT_TRUE(write_file(path, {}));
  EXPECT_EQ(*read_file(path), "");
}

TEST(WriteFile, ReportsTheSystemError) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  auto on_folder = write_file(dir / "folder", bytes_of("x"));
  ASSERT_FALSE(on_folder);
  EXPECT_TRUE(ends_with_os_error(on_folder.error().text)) << on_folder.error().text;
#ifndef _WIN32
  auto full = write_file("/dev/full", bytes_of("x"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ENOSPC);
  EXPECT_TRUE(full.error().text.ends_with(" (os error 28)")) << full.error().text;
#endif
}

#ifndef _WIN32
TEST(WriteFile, ExecutableModeSetsTheExecuteBits) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir / "game", bytes_of("#!/bin/sh\n"), FileMode::executable));
  ASSERT_TRUE(write_file(dir / "data", bytes_of("x")));
  EXPECT_NE(fs::status(dir / "game").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(WriteFile, ExecutableModeAppliesToATruncatedFileToo) {
  test::TempDir dir;
  const mode_t mask = ::umask(027);
  // "write_only" grants the owner nothing but writing, and nothing to anyone
  // else: the mode is set from scratch, not added to what the file had.
  for (const auto& [name, before] : {std::pair{"stale", fs::perms(0644)},
                                     std::pair{"too_open", fs::perms(0777)},
                                     std::pair{"write_only", fs::perms::owner_write}}) {
    SCOPED_TRACE(name);
    test::write_text_file(dir.path() / name, "old game");
    fs::permissions(dir.path() / name, before);
    ASSERT_TRUE(write_file(dir / name, bytes_of("#!/bin/sh\n"), FileMode::executable));
    EXPECT_EQ(fs::status(dir.path() / name).permissions(), fs::perms(0750));
    EXPECT_EQ(test::read_text_file(dir.path() / name), "#!/bin/sh\n");
  }
  ::umask(mask);
}
#endif

TEST(ReadFile, FailsOnMissingFilesAndFolders) {
  test::TempDir dir;
  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 2);
  EXPECT_TRUE(missing.error().text.ends_with(" (os error 2)")) << missing.error().text;
  EXPECT_FALSE(read_file(dir.path().string()));
}

TEST(RenameReplacing, ReplacesTheTargetAndFailsOnAFolder) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "a.new", "new");
  test::write_text_file(dir.path() / "a", "old");
  ASSERT_TRUE(rename_replacing(dir / "a.new", dir / "a"));
  EXPECT_EQ(test::read_text_file(dir.path() / "a"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "a.new"));

  test::write_text_file(dir.path() / "b.new", "new");
  fs::create_directories(dir.path() / "b" / "inside");
  auto renamed = rename_replacing(dir / "b.new", dir / "b");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(ends_with_os_error(renamed.error().text)) << renamed.error().text;
  EXPECT_TRUE(fs::exists(dir.path() / "b.new")) << "a failed rename keeps the copy";
}

}  // namespace
}  // namespace quelby
