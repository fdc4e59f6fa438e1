// Started by the process tests: reports its command line, its working folder and
// whether it has a standard output, then writes one line to that output. The
// report goes to the file named by QUELBY_CHILD_REPORT, written whole under a
// temporary name and renamed, so a reader never sees half of it.
#include <windows.h>

#include <string>

#include "platform/win32_text.h"

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int main() {
  const std::wstring report = environment(L"QUELBY_CHILD_REPORT");
  if (report.empty()) return 1;
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const bool has_output = output != nullptr && output != INVALID_HANDLE_VALUE;
  if (has_output) {
    DWORD put = 0;
    ::WriteFile(output, "child output\n", 13, &put, nullptr);
  }
  wchar_t folder[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  std::string text = "command line: " + quelby::win32::to_utf8(::GetCommandLineW()) + "\n" +
                     "folder: " + quelby::win32::to_utf8(folder) + "\n" +
                     "output: " + (has_output ? "yes" : "no") + "\n";
  const std::wstring partial = report + L".part";
  HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  ::MoveFileExW(partial.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
