#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quelby {
namespace {

namespace fs = std::filesystem;

fs::path child_program() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / "platform_test_child.exe";
}

// The child runs on its own; its report appears when it has finished. The limit
// only keeps a broken start from hanging the run.
std::string wait_for_report(const fs::path& report) {
  for (int i = 0; i < 600; ++i) {
    // The report can be seen a moment before it can be opened: the child's
    // rename holds it with delete access, which an open that does not share
    // deleting is refused.
    if (std::ifstream(report)) return test::read_text_file(report);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "(no report)";
}

// Runs the test with the given current folder and standard handles, restoring
// this process's own afterwards.
class ProcessState {
 public:
  ProcessState() {
    for (int i = 0; i < 3; ++i) saved_[i] = ::GetStdHandle(which_[i]);
    ::GetCurrentDirectoryW(MAX_PATH, folder_);
  }
  ~ProcessState() {
    for (int i = 0; i < 3; ++i) ::SetStdHandle(which_[i], saved_[i]);
    ::SetCurrentDirectoryW(folder_);
    ::SetEnvironmentVariableW(L"QUELBY_CHILD_REPORT", nullptr);
  }
  void set_handles(HANDLE input, HANDLE output, HANDLE error) {
    ::SetStdHandle(STD_INPUT_HANDLE, input);
    ::SetStdHandle(STD_OUTPUT_HANDLE, output);
    ::SetStdHandle(STD_ERROR_HANDLE, error);
  }

 private:
  static constexpr DWORD which_[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3];
  wchar_t folder_[MAX_PATH];
};

class StartProgramWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // "gäme ☃": the path crosses to the system as UTF-16.
    game_ = dir_.path() / fs::path(u8"g\u00e4me \u2603");
    fs::create_directories(game_);
    fs::copy_file(child_program(), game_ / "quelby.exe");
    report_ = dir_.path() / fs::path(u8"r\u00e9port.txt");
    ::SetEnvironmentVariableW(L"QUELBY_CHILD_REPORT", report_.c_str());
  }

  test::TempDir dir_;
  ProcessState state_;
  fs::path game_;
  fs::path report_;
};

TEST_F(StartProgramWin32, RelativePathIsQuotedAndTakenFromTheCurrentFolder) {
  ASSERT_TRUE(::SetCurrentDirectoryW(dir_.path().c_str()));
  const HANDLE output = ::CreateFileW((dir_.path() / "output.txt").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  state_.set_handles(::GetStdHandle(STD_INPUT_HANDLE), output, output);

  const std::string game = "g\xc3\xa4me \xe2\x98\x83";
  auto started = start_program(game + "\\quelby.exe", game);
  ASSERT_TRUE(started) << started.error().text;
  const std::string report = wait_for_report(report_);
  ::CloseHandle(output);
  EXPECT_NE(report.find("command line: \"" + game + "\\quelby.exe\"\n"), std::string::npos)
      << report;
  const std::string folder_line = "folder: ";
  const std::size_t at = report.find(folder_line);
  ASSERT_NE(at, std::string::npos) << report;
  const std::string folder =
      report.substr(at + folder_line.size(), report.find('\n', at) - at - folder_line.size());
  EXPECT_TRUE(fs::equivalent(test::path_of_utf8(folder), game_))
      << folder;
  EXPECT_NE(report.find("output: yes"), std::string::npos) << report;
  EXPECT_EQ(test::read_text_file(dir_.path() / "output.txt"), "child output\n");
}

TEST_F(StartProgramWin32, StartsWithoutStandardHandles) {
  state_.set_handles(nullptr, nullptr, nullptr);
  auto started = start_program(test::utf8_path(game_ / "quelby.exe"), test::utf8_path(game_));
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_NE(wait_for_report(report_).find("command line: "), std::string::npos);
}

TEST_F(StartProgramWin32, FailuresCarryTheSystemCode) {
  test::write_text_file(game_ / "invalid.exe", "not a program");
  struct Case {
    std::string program;
    int code;
  };
  const Case cases[] = {
      {test::utf8_path(game_ / "missing.exe"), ERROR_FILE_NOT_FOUND},
      {test::utf8_path(game_ / "invalid.exe"), ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto started = start_program(c.program, test::utf8_path(game_));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, c.code);
    EXPECT_TRUE(started.error().text.ends_with(" (os error " + std::to_string(c.code) + ")"))
        << started.error().text;
  }
}

}  // namespace
}  // namespace quelby
