/*
 * Tests write_stdout and read_stdin_line on Windows by swapping the process's standard handles for
 * files and anonymous pipes. StandardHandle puts the old handle back when it goes, so each test
 * leaves the process as it found it, and Pipe owns both ends of a pipe. Output tests read back
 * what was written and compare the bytes. Input tests pass when read_stdin_line returns instead of
 * waiting forever.
 */
#include "platform/standard_console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace quelby {
namespace {

// Swaps one standard handle for the test's duration.
class StandardHandle {
 public:
  // The current handle is read before SetStdHandle so that the destructor can restore it.
  StandardHandle(DWORD which, HANDLE replacement) : which_(which), saved_(::GetStdHandle(which)) {
    ::SetStdHandle(which, replacement);
  }
  ~StandardHandle() { ::SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

struct Pipe {
  // Null security attributes make both ends non-inheritable; size 0 gives the default buffer size.
  Pipe() { ::CreatePipe(&read, &write, nullptr, 0); }
  ~Pipe() {
    close_write();
    ::CloseHandle(read);
  }
  void put(std::string_view text) {
    DWORD put = 0;
    ::WriteFile(write, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  }
  // Nulling the handle lets the destructor skip an end that was already closed.
  void close_write() {
    if (write != nullptr) ::CloseHandle(write);
    write = nullptr;
  }
  // One ReadFile returns at most what is in the pipe, and the string is cut to the bytes actually
  // read.
  std::string take(DWORD size) {
    std::string bytes(size, '\0');
    DWORD got = 0;
    ::ReadFile(read, bytes.data(), size, &got, nullptr);
    bytes.resize(got);
    return bytes;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(ConsoleWin32, OutputToAFileOrPipeIsTheUtf8Bytes) {
  test::TempDir dir;
  // The non-ASCII bytes check that a file or pipe receives the UTF-8 bytes unchanged, with no
  // UTF-16 conversion.
  const std::string line = "LOOKED FOR C:\\Users\\\xc3\xa9\\Quelby\\game\\quelby.exe\n";
  HANDLE file = ::CreateFileW((dir.path() / "out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_ALWAYS, 0, nullptr);
  {
    StandardHandle output(STD_OUTPUT_HANDLE, file);
    write_stdout(line);
    // A second write appends, so the file holds both lines in order.
    write_stdout("second\n");
  }
  ::CloseHandle(file);
  EXPECT_EQ(test::read_text_file(dir.path() / "out.txt"), line + "second\n");

  Pipe pipe;
  {
    StandardHandle output(STD_OUTPUT_HANDLE, pipe.write);
    write_stdout(line);
  }
  // The read asks for exactly the line's length, so it has no reason to wait for more.
  EXPECT_EQ(pipe.take(static_cast<DWORD>(line.size())), line);
}

TEST(ConsoleWin32, WithoutHandlesOutputIsDroppedAndInputHasEnded) {
  // Null handles mean there is no standard handle; the test passes if neither call blocks.
  StandardHandle output(STD_OUTPUT_HANDLE, nullptr);
  StandardHandle input(STD_INPUT_HANDLE, nullptr);
  write_stdout("PRESS ENTER TO CLOSE\n");
  read_stdin_line();
}

TEST(ConsoleWin32, ReadingAPipeStopsAtTheFirstLineFeed) {
  Pipe pipe;
  StandardHandle input(STD_INPUT_HANDLE, pipe.read);
  // The writer stays open: only the line feed can end this read.
  pipe.put("typed text\nmore");
  // The block read takes in "more" along with the line, since both arrive in one ReadFile.
  read_stdin_line();
  // Text without a line feed ends with the pipe's writer.
  pipe.put("no line feed");
  // Closing the only writer makes the next ReadFile fail, which ends the read.
  pipe.close_write();
  read_stdin_line();
  // An input that has already ended ends the read at once.
  read_stdin_line();
}

TEST(ConsoleWin32, ReadingAnEmptyFileEndsAtOnce) {
  test::TempDir dir;
  // An empty file makes the first ReadFile succeed with 0 bytes, which ends the read.
  test::write_text_file(dir.path() / "empty", "");
  HANDLE file = ::CreateFileW((dir.path() / "empty").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  {
    StandardHandle input(STD_INPUT_HANDLE, file);
    read_stdin_line();
  }
  ::CloseHandle(file);
}

}  // namespace
}  // namespace quelby
