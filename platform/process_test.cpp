#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/standard_console.h"
#include "tests/support/temp_dir.h"

namespace quelby {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// The started program is not waited for, so its effect is polled for. The
// limit only keeps a program that never starts from hanging the run.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(StartProgram, RunsInTheWorkingFolderWithNoArguments) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "game");
  test::write_text_file(dir.path() / "game" / "run.sh",
                        "#!/bin/sh\necho \"$# $(pwd)\" > started.txt\n");
  fs::permissions(dir.path() / "game" / "run.sh", fs::perms::owner_all);
  ASSERT_TRUE(start_program(dir / "game/run.sh", dir / "game"));
  ASSERT_TRUE(wait_for_file(dir.path() / "game" / "started.txt"));
  EXPECT_EQ(test::read_text_file(dir.path() / "game" / "started.txt"),
            "0 " + fs::canonical(dir.path() / "game").string() + "\n");
}

TEST(StartProgram, TakesARelativeProgramFromTheCurrentFolder) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Quelby" / "game");
  test::write_text_file(dir.path() / "Quelby" / "game" / "quelby.exe",
                        "#!/bin/sh\necho started > started.txt\n");
  fs::permissions(dir.path() / "Quelby" / "game" / "quelby.exe", fs::perms::owner_all);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto started = start_program("Quelby/game/quelby.exe", "Quelby/game");
  fs::current_path(previous);
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_TRUE(wait_for_file(dir.path() / "Quelby" / "game" / "started.txt"));
}
#endif

TEST(StartProgram, ReportsAMissingProgramAsOsError2) {
  test::TempDir dir;
  auto started = start_program(dir / "missing.exe", dir.path().string());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, 2);
  EXPECT_TRUE(started.error().text.ends_with(" (os error 2)")) << started.error().text;
}

#ifndef _WIN32
// Runs read_stdin_line with standard input taken from `fd`.
void read_line_from(int fd) {
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fd, STDIN_FILENO);
  read_stdin_line();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

TEST(ReadStdinLine, EndsAtTheFirstLineFeedOrAtTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "first\n", 6), 6);  // the writer stays open: must not block
  read_line_from(fds[0]);
  ::close(fds[1]);
  read_line_from(fds[0]);  // ends at the end of input
  ::close(fds[0]);

  read_line_from(-1);  // no standard input at all
}
#endif

}  // namespace
}  // namespace quelby
