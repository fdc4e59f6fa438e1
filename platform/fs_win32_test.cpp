#include "platform/fs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quelby {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// "ünï ☃" as UTF-8, the program's own form of a path.
const std::string unicode_name = "\xc3\xbcn\xc3\xaf \xe2\x98\x83";
const fs::path unicode_path = fs::path(u8"\u00fcn\u00ef \u2603");

class HeldFile {
 public:
  HeldFile(const fs::path& path, DWORD share)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {}
  ~HeldFile() { ::CloseHandle(handle_); }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Whether the system can rename through a handle with the flags word (newer
// systems); without it the access-denied retry cannot succeed.
bool handle_rename_with_flags_supported(const test::TempDir& dir) {
  test::write_text_file(dir.path() / "probe", "");
  const std::wstring target = (dir.path() / "probe.renamed").wstring();
  HANDLE file = ::CreateFileW((dir.path() / "probe").c_str(), DELETE, 7, nullptr, OPEN_EXISTING,
                              0, nullptr);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = 0x1 | 0x2;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  const bool renamed = ::SetFileInformationByHandle(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22),
                                                    info, static_cast<DWORD>(buffer.size()));
  ::CloseHandle(file);
  return renamed;
}

TEST(FsWin32, UnicodeNamesReachTheSystemAsUtf16) {
  test::TempDir dir;
  const std::string folder = dir / unicode_name;
  const std::string file = folder + "\\" + unicode_name + ".txt";
  ASSERT_TRUE(create_directories(folder + "/a\\b"));
  ASSERT_TRUE(write_file(file, bytes_of("content")));
  EXPECT_TRUE(fs::is_directory(dir.path() / unicode_path / "a" / "b"));
  EXPECT_EQ(test::read_text_file(dir.path() / unicode_path / (unicode_path.wstring() + L".txt")),
            "content");
  EXPECT_TRUE(path_present(file));
  auto content = read_file(file);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "content");
  ASSERT_TRUE(rename_replacing(file, folder + "\\renamed"));
  EXPECT_TRUE(fs::exists(dir.path() / unicode_path / "renamed"));
}

TEST(FsWin32, CreateDirectoriesReportsTheFileInTheWay) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "file", "x");
  auto made = create_directories(dir / "file\\sub\\deeper");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(made.error().text.ends_with(" (os error 183)")) << made.error().text;
  auto empty = create_directories("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text.ends_with(" (os error 3)")) << empty.error().text;
}

TEST(FsWin32, WriteFileReplacesAHiddenFile) {
  test::TempDir dir;
  const fs::path marker = dir.path() / "build.txt";
  test::write_text_file(marker, "12345");
  ASSERT_TRUE(::SetFileAttributesW(marker.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(write_file(test::utf8_path(marker), bytes_of("7")));
  EXPECT_EQ(test::read_text_file(marker), "7");
}

TEST(FsWin32, PathPresentFindsFilesHeldWithoutSharing) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "locked", "x");
  HeldFile held(dir.path() / "locked", 0);
  ASSERT_TRUE(held.open());
  EXPECT_TRUE(path_present(dir / "locked"));
}

TEST(FsWin32, RenameOverAFileHeldOpenWithoutDeleteSharingFails) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "game.exe", "old");
  test::write_text_file(dir.path() / "game.exe.new", "new");
  {
    HeldFile running(dir.path() / "game.exe", FILE_SHARE_READ);
    ASSERT_TRUE(running.open());
    auto renamed = rename_replacing(dir / "game.exe.new", dir / "game.exe");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(renamed.error().text.ends_with(" (os error 5)")) << renamed.error().text;
  }
  EXPECT_EQ(test::read_text_file(dir.path() / "game.exe"), "old");
  EXPECT_EQ(test::read_text_file(dir.path() / "game.exe.new"), "new");
}

TEST(FsWin32, RenameRetriesThroughTheCopysHandle) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "data.pak", "old");
  test::write_text_file(dir.path() / "data.pak.new", "new");
  const bool retry_can_succeed = handle_rename_with_flags_supported(dir);
  {
    // Open with delete sharing: a plain replace-existing move is still refused.
    HeldFile reader(dir.path() / "data.pak", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(reader.open());
    auto renamed = rename_replacing(dir / "data.pak.new", dir / "data.pak");
    if (retry_can_succeed) {
      ASSERT_TRUE(renamed) << renamed.error().text;
    } else {
      ASSERT_FALSE(renamed);
      EXPECT_TRUE(renamed.error().text.ends_with(" (os error 5)")) << renamed.error().text;
    }
  }
  if (retry_can_succeed) {
    EXPECT_EQ(test::read_text_file(dir.path() / "data.pak"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "data.pak.new"));
  } else {
    EXPECT_EQ(test::read_text_file(dir.path() / "data.pak"), "old");
    EXPECT_EQ(test::read_text_file(dir.path() / "data.pak.new"), "new");
  }
}

TEST(FsWin32, RenameOverAFolderKeepsBoth) {
  test::TempDir dir;
  test::write_text_file(dir.path() / "data.new", "new");
  test::write_text_file(dir.path() / "data" / "inside", "kept");
  auto renamed = rename_replacing(dir / "data.new", dir / "data");
  ASSERT_FALSE(renamed);
  // Refused as access denied, or as not empty when the retry through the
  // handle gives that reason.
  const int code = renamed.error().code;
  EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_DIR_NOT_EMPTY) << code;
  EXPECT_TRUE(renamed.error().text.ends_with(" (os error " + std::to_string(code) + ")"));
  EXPECT_EQ(test::read_text_file(dir.path() / "data" / "inside"), "kept");
  EXPECT_EQ(test::read_text_file(dir.path() / "data.new"), "new");
}

}  // namespace
}  // namespace quelby
