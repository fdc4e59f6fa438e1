#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/standard_console.h"
#include "platform/win32_text.h"

namespace quelby {
namespace {

// GetStdHandle gives null when the process has no such handle and
// INVALID_HANDLE_VALUE when the call fails; both mean there is none.
HANDLE standard_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// A console shows UTF-16 as Unicode whatever its code page; bytes written to it
// would be read in the code page.
void write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = win32::to_wide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD put = 0;
    std::size_t chunk = std::min<std::size_t>(rest.size(), 8192);
    // Never split a surrogate pair between two writes.
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] < 0xDC00) --chunk;
    if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(chunk), &put, nullptr) || put == 0) return;
    rest.remove_prefix(put);
  }
}

void write_bytes(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
    if (!::WriteFile(file, text.data(), chunk, &put, nullptr) || put == 0) return;
    text.remove_prefix(put);
  }
}

void read_console_line(HANDLE console) {
  wchar_t buffer[1024];
  bool line_start = true;
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr))
      return;
    // Ctrl+C at the prompt ends a read with nothing and this code; the system's
    // handler ends the process, so the read is simply repeated.
    if (got == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) continue;
    if (got == 0) return;
    const std::wstring_view typed(buffer, got);
    if (line_start && typed.front() == 0x1A) return;  // Ctrl+Z: end of input
    if (!win32::to_utf8_strict(typed)) return;
    if (typed.find(L'\n') != std::wstring_view::npos) return;
    line_start = false;
  }
}

void read_bytes_line(HANDLE file) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE: the end of input.
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
    if (std::string_view(buffer, got).find('\n') != std::string_view::npos) return;
  }
}

}  // namespace

void prepare_process() {
  // Sockets need Winsock started once per process.
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
}

void write_stdout(std::string_view text) {
  HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
  if (output == nullptr) return;
  if (is_console(output)) {
    write_console(output, text);
  } else {
    write_bytes(output, text);
  }
}

void read_stdin_line() {
  HANDLE input = standard_handle(STD_INPUT_HANDLE);
  if (input == nullptr) return;
  if (is_console(input)) {
    read_console_line(input);
  } else {
    read_bytes_line(input);
  }
}

}  // namespace quelby
