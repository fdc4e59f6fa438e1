#include "launcher/install/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "platform/path.h"
#include "tests/support/host_command.h"
#include "tests/support/os_codes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_text.h"
#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

namespace fs = std::filesystem;
using test::replace_all;
using test::plant;
using test::Tree;
using test::tree_of;

using Entry = test::PythonZipEntry;

void run(const std::string& command) {
  ASSERT_EQ(test::run_host_command(command + " >/dev/null 2>&1"), 0) << command;
}

// "{game}" (the game folder in expected outcomes) with `relative` below it,
// joined with the system's separator.
std::string in_game(std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', path_separator());
  return "{game}" + std::string(1, path_separator()) + relative;
}

const std::string missing_executable = in_game("quelby.exe") + " missing after the update";

// `tree` with the folders a ".." passes through: they are made on the way
// where the system walks a path as given, not on Windows, which resolves ".."
// in the text first.
Tree with_folders_passed(Tree tree, std::initializer_list<const char*> folders) {
#ifndef _WIN32
  for (const char* folder : folders) tree[folder] = "";
#else
  (void)folders;
#endif
  return tree;
}

std::string outcome_text(const UpdateOutcome& outcome) {
  return outcome.ok() ? "" : outcome.error();
}

struct InstallCase {
  const char* what;
  std::vector<Entry> entries;
  Tree before;         // the game folder's content before the install
  std::uint64_t build;
  std::string outcome;  // "" for success; {game} stands for the game folder
  Tree after;
};

// Installs each case's archive into a game folder planted with its starting
// content and compares the outcome and the whole resulting tree.
template <std::size_t N>
void check_installs(const InstallCase (&cases)[N]) {
  test::TempDir temp;
  std::vector<std::vector<Entry>> lists;
  for (const InstallCase& c : cases) lists.push_back(c.entries);
  const std::vector<std::string> archives = test::python_zips(temp.path(), lists);
  for (std::size_t index = 0; index < N; ++index) {
    const InstallCase& c = cases[index];
    SCOPED_TRACE(c.what);
    const std::string game_dir = temp / ("game-" + std::to_string(index));
    plant(game_dir, c.before);
    const UpdateOutcome outcome =
        install_release_archive(test::bytes_of(archives[index]), game_dir, c.build);
    EXPECT_EQ(outcome_text(outcome), replace_all(c.outcome, "{game}", game_dir));
    EXPECT_EQ(tree_of(game_dir), c.after);
  }
}

TEST(InstallReleaseArchive, PlacesEntriesBelowTheTopFolder) {
  const InstallCase cases[] = {
      {"top-level folder dropped",
       {{"top/", ""}, {"top/quelby.exe", "exe 2"}, {"top/data/a.pak", "pak 2"}},
       {},
       42,
       "",
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak", "pak 2"}, {"build.txt", "42"}}},
      {"files at the top skipped, executable missing",
       {{"quelby.exe", "exe 2"}, {"data/a.pak", "pak 2"}},
       {},
       7,
       missing_executable,
       {{"a.pak", "pak 2"}}},
      {"executable from an earlier install counts",
       {{"quelby.exe", "exe 2"}, {"data/a.pak", "pak 2"}},
       {{"quelby.exe", "exe 1"}, {"build.txt", "6"}},
       7,
       "",
       {{"quelby.exe", "exe 1"}, {"a.pak", "pak 2"}, {"build.txt", "7"}}},
      {"top-level folders merged, the later one wins",
       {{"one/a.txt", "from one"}, {"two/a.txt", "from two"}, {"two/quelby.exe", "exe"}},
       {},
       1,
       "",
       {{"a.txt", "from two"}, {"quelby.exe", "exe"}, {"build.txt", "1"}}},
      {"leading dot is the top-level folder",
       {{"./top/x", "x"}, {"./quelby.exe", "exe"}},
       {},
       1,
       "",
       {{"top/", ""}, {"top/x", "x"}, {"quelby.exe", "exe"}, {"build.txt", "1"}}},
      {"repeated and backslash separators, inner dots",
       {{"top//a\\.\\b", "b"}, {"top/./quelby.exe", "exe"}, {"top\\c\\d", "d"}},
       {},
       1,
       "",
       {{"a/", ""}, {"a/b", "b"}, {"quelby.exe", "exe"}, {"c/", ""}, {"c/d", "d"},
        {"build.txt", "1"}}},
      {"folder entries create nothing, empty files are files",
       {{"top/", ""}, {"top/empty/", ""}, {"top/sub\\", ""}, {"top/quelby.exe", "exe"},
        {"top/zero", ""}},
       {},
       1,
       "",
       {{"quelby.exe", "exe"}, {"zero", ""}, {"build.txt", "1"}}},
      {"inner .. that stays inside",
       {{"top/a/../b", "b"}, {"top\\c\\..\\quelby.exe", "exe"}},
       {},
       1,
       "",
       with_folders_passed({{"b", "b"}, {"quelby.exe", "exe"}, {"build.txt", "1"}},
                           {"a/", "c/"})},
      {".. climbing out of the top-level folder",
       {{"top/quelby.exe", "exe"}, {"top/a/../../evil", "evil"}, {"top/b", "b"}},
       {},
       1,
       "unsafe path in update",
       {{"quelby.exe", "exe"}}},
      {"top-level folder's own ..",
       {{"top/..", "evil"}},
       {},
       1,
       "unsafe path in update",
       {}},
      {"unsafe name fails although it is a folder entry",
       {{"top/quelby.exe", "exe"}, {"../x/", ""}},
       {},
       1,
       "unsafe path in update",
       {{"quelby.exe", "exe"}}},
      {"absolute name fails although it lies at the top",
       {{"/x", "x"}},
       {},
       1,
       "unsafe path in update",
       {}},
      {"a repeated name takes the later data at the earlier position",
       {{"top/a.txt", "first"}, {"top/blocked/x", "x"}, {"top/a.txt", "second"}},
       {{"blocked", "a file in the way"}},
       1,
       in_game("blocked/x") + ": " + test::os_text(test::os_code::already_exists),
       {{"a.txt", "second"}, {"blocked", "a file in the way"}}},
      {"empty archive with an earlier executable",
       {},
       {{"quelby.exe", "exe"}},
       3,
       "",
       {{"quelby.exe", "exe"}, {"build.txt", "3"}}},
      {"empty archive without an executable", {}, {}, 3, missing_executable, {}},
      {"stale copy rewritten, older files kept",
       {{"top/quelby.exe", "exe 2"}, {"top/data/a.pak", "new"}},
       {{"quelby.exe", "exe 1"}, {"data/a.pak", "old"}, {"data/a.pak.new", "stale and longer"},
        {"data/old.pak", "from release 1"}, {"build.txt", "12"}},
       13,
       "",
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak", "new"},
        {"data/old.pak", "from release 1"}, {"build.txt", "13"}}},
      {"build 0", {{"top/quelby.exe", "exe"}}, {}, 0, "", {{"quelby.exe", "exe"}, {"build.txt", "0"}}},
      {"largest build",
       {{"top/quelby.exe", "exe"}},
       {{"build.txt", "longer than the number it will hold"}},
       std::numeric_limits<std::uint64_t>::max(),
       "",
       {{"quelby.exe", "exe"}, {"build.txt", "18446744073709551615"}}},
  };
  check_installs(cases);
}

TEST(InstallReleaseArchive, FileSystemFailuresNameTheTarget) {
  const std::vector<Entry> release = {
      {"top/quelby.exe", "exe 2"}, {"top/data/a.pak", "pak 2"}, {"top/z", "z"}};
  const InstallCase cases[] = {
      {"parent folder is a file",
       release,
       {{"data", "in the way"}},
       2,
       in_game("data/a.pak") + ": " + test::os_text(test::os_code::already_exists),
       {{"quelby.exe", "exe 2"}, {"data", "in the way"}}},
      {"parent folder below a file",
       {{"top/data/a.pak/b", "b"}},
       {{"data/a.pak", "in the way"}},
       2,
       in_game("data/a.pak/b") + ": " + test::os_text(test::os_code::already_exists),
       {{"data/", ""}, {"data/a.pak", "in the way"}}},
      {"copy cannot be created",
       release,
       {{"data/a.pak.new/", ""}, {"build.txt", "1"}},
       2,
       in_game("data/a.pak") + ": " + test::os_text(test::os_code::is_a_folder),
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak.new/", ""}, {"build.txt", "1"}}},
#ifndef _WIN32  // a full device to write to
      {"copy cannot be written",
       release,
       {{"data/a.pak.new", "@/dev/full"}},
       2,
       in_game("data/a.pak") + ": No space left on device (os error 28)",
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak.new", "@/dev/full"}}},
#endif
      {"rename refused: copy stays complete, target keeps its content",
       release,
       {{"quelby.exe", "exe 1"}, {"data/a.pak/keep", "k"}, {"build.txt", "1"}},
       2,
       in_game("data/a.pak") + ": " + test::os_text(test::os_code::is_a_folder),
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak/", ""}, {"data/a.pak/keep", "k"},
        {"data/a.pak.new", "pak 2"}, {"build.txt", "1"}}},
      {"inner .. stays in the target text",
       {{"top/a/../b", "b"}},
       {{"b.new/", ""}},
       2,
       in_game("a/../b") + ": " + test::os_text(test::os_code::is_a_folder),
       with_folders_passed({{"b.new/", ""}}, {"a/"})},
      {"marker cannot be created",
       release,
       {{"build.txt/", ""}},
       2,
       test::os_text(test::os_code::is_a_folder),
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak", "pak 2"}, {"z", "z"},
        {"build.txt/", ""}}},
#ifndef _WIN32
      {"marker cannot be written",
       release,
       {{"build.txt", "@/dev/full"}},
       2,
       "No space left on device (os error 28)",
       {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak", "pak 2"}, {"z", "z"},
        {"build.txt", "@/dev/full"}}},
#endif
  };
  check_installs(cases);
}

TEST(InstallReleaseArchive, GameFolderFailuresAreBareSystemErrors) {
  test::TempDir temp;
  test::write_text_file(temp / "file", "x");
  const std::string archive = test::python_zip(temp.path(), {{"top/quelby.exe", "exe"}});
  const struct {
    std::string game_dir, outcome;
  } cases[] = {
      {temp / "file", test::os_text(test::os_code::already_exists)},
      {temp / "file/game", test::os_text(test::os_code::already_exists)},
      {"", test::os_text(test::os_code::path_not_found)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_dir);
    EXPECT_EQ(outcome_text(install_release_archive(test::bytes_of(archive), c.game_dir, 1)),
              c.outcome);
  }
  EXPECT_EQ(test::read_text_file(temp / "file"), "x");
}

TEST(InstallReleaseArchive, CreatesMissingParentsOfTheGameFolder) {
  test::TempDir temp;
  const std::string archive = test::python_zip(temp.path(), {{"top/quelby.exe", "exe"}});
  const std::string game_dir = temp / "a/b/game";
  EXPECT_TRUE(install_release_archive(test::bytes_of(archive), game_dir, 5).ok());
  EXPECT_EQ(tree_of(game_dir), (Tree{{"quelby.exe", "exe"}, {"build.txt", "5"}}));
}

TEST(InstallReleaseArchive, ShowsPathsAsValidText) {
  test::TempDir temp;
  const std::vector<std::string> archives = test::python_zips(
      temp.path(), {{{"top/data/a.pak", "pak"}}, {{"top/data/a.pak/b", "b"}}});
  // Not UTF-8 where names are bytes; on Windows the byte reaches the system as U+FFFD.
  const std::string game_dir = join_path(test::utf8_path(temp.path()), "g\xFF");
  const std::string shown = join_path(test::utf8_path(temp.path()), "g\xEF\xBF\xBD");
  const auto outcome = [&](std::size_t archive) {
    return outcome_text(install_release_archive(test::bytes_of(archives[archive]), game_dir, 1));
  };
  EXPECT_EQ(outcome(0), replace_all(missing_executable, "{game}", shown));
  EXPECT_EQ(outcome(1), replace_all(in_game("data/a.pak/b"), "{game}", shown) + ": " +
                            test::os_text(test::os_code::already_exists));
}

TEST(InstallReleaseArchive, OnlyTheGameExecutableGetsExecuteBits) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no execute bits";
#endif
  test::TempDir temp;
  const std::string game_dir = temp / "game";
  // A copy left behind by anything keeps its mode when it is truncated.
  plant(game_dir, {{"quelby.exe", "exe 1"}, {"quelby.exe.new", "stale copy"}});
  fs::permissions(fs::path(game_dir) / "quelby.exe", fs::perms(0644));
  fs::permissions(fs::path(game_dir) / "quelby.exe.new", fs::perms(0644));
  const std::string archive = test::python_zip(temp.path(), {{"top/data/a.pak", "pak"},
                                                             {"top/quelby.exe", "exe 2"},
                                                             {"top/sub/quelby.exe", "not the game"},
                                                             {"top/tool.exe", "tool"}});
  ASSERT_TRUE(install_release_archive(test::bytes_of(archive), game_dir, 1).ok());
  const auto executable = [&](const char* name) {
    const fs::perms perms = fs::status(fs::path(game_dir) / name).permissions();
    return (perms & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(executable("quelby.exe"));
  for (const char* name : {"data/a.pak", "sub/quelby.exe", "tool.exe", "build.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(executable(name));
  }
}

// The first entry's data as it stands in the archive.
char* first_entry_data(std::string& archive) {
  const auto bytes = test::bytes_of(archive);
  return archive.data() + 30 + load_le16(bytes, 26) + load_le16(bytes, 28);
}

TEST(InstallReleaseArchive, EntryFailuresEndTheInstall) {
  test::TempDir temp;
  const std::string game_dir = temp / "game";
  fs::create_directories(temp / "src/top/data");
  test::write_text_file(temp / "src/readme.txt", "read me");
  test::write_text_file(temp / "src/top/quelby.exe", "exe");
  test::write_text_file(temp / "src/top/data/a.pak", std::string(20000, 'a'));
  const std::string src = "cd '" + test::host_path(temp.path() / "src") + "' && ";

  run(src + "zip -q -P secret ../encrypted.zip readme.txt top/quelby.exe");
  run(src + "7z a -tzip -mm=BZip2 ../bzip2.zip top/data/a.pak");
  std::string bad_crc =
      test::python_zip(temp.path(), {{"top/a.pak", "hello", true}, {"top/quelby.exe", "exe"}});
  first_entry_data(bad_crc)[0] ^= 1;
  std::string bad_deflate = test::python_zip(temp.path(), {{"top/a.pak", "hello hello hello"}});
  first_entry_data(bad_deflate)[0] = '\xFF';  // final block of the reserved type
  std::string bad_header =
      test::python_zip(temp.path(), {{"top/x/", ""}, {"top/quelby.exe", "exe"}});
  bad_header[0] = 'Q';

  const struct {
    const char* what;
    std::string archive;
    std::string outcome;
  } cases[] = {
      {"encrypted entry that would be skipped", test::read_text_file(temp / "encrypted.zip"),
       "unsupported Zip archive: Password required to decrypt file"},
      {"method", test::read_text_file(temp / "bzip2.zip"),
       "unsupported Zip archive: Compression method not supported"},
      {"checksum", bad_crc, in_game("a.pak") + ": Invalid checksum"},
      {"deflate data", bad_deflate, in_game("a.pak") + ": corrupt deflate stream"},
      {"local header of a folder entry", bad_header,
       "invalid Zip archive: Invalid local file header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_dir);
    EXPECT_EQ(outcome_text(install_release_archive(test::bytes_of(c.archive), game_dir, 1)),
              replace_all(c.outcome, "{game}", game_dir));
    EXPECT_EQ(tree_of(game_dir), Tree{});
  }
}

TEST(InstallReleaseArchive, UnopenableArchiveTouchesNothing) {
  test::TempDir temp;
  const std::string game_dir = temp / "game";
  const std::string archive = "not a zip archive at all";
  EXPECT_EQ(outcome_text(install_release_archive(test::bytes_of(archive), game_dir, 1)),
            "invalid Zip archive: Could not find EOCD");
  EXPECT_FALSE(fs::exists(game_dir));
}

TEST(InstallReleaseArchive, InstallsArchivesOfCommonTools) {
  test::TempDir temp;
  plant(temp / "src", {{"top/quelby.exe", "exe"},
                       {"top/data/a.pak", std::string(100000, 'a')},
                       {"top/data/sub/b.txt", "b"},
                       {"top/empty/", ""}});
  const std::string src = "cd '" + test::host_path(temp.path() / "src") + "' && ";
  const struct {
    const char* tool;
    std::string command;
  } cases[] = {
      {"zip", src + "zip -q -r ../tool.zip top"},
      {"7z", src + "7z a -tzip ../tool.zip top"},
      {"bsdtar", src + "bsdtar --format zip -cf ../tool.zip top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    fs::remove(temp / "tool.zip");
    run(c.command);
    const std::string game_dir = temp / (std::string("game-") + c.tool);
    const std::string archive = test::read_text_file(temp / "tool.zip");
    EXPECT_TRUE(install_release_archive(test::bytes_of(archive), game_dir, 9).ok());
    EXPECT_EQ(tree_of(game_dir), (Tree{{"quelby.exe", "exe"},
                                       {"data/", ""},
                                       {"data/a.pak", std::string(100000, 'a')},
                                       {"data/sub/", ""},
                                       {"data/sub/b.txt", "b"},
                                       {"build.txt", "9"}}));
  }
}

}  // namespace
}  // namespace quelby
