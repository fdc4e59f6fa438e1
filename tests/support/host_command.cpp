#include "tests/support/host_command.h"

#include "tests/support/temp_dir.h"

#ifndef _WIN32

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quelby::test {

bool running_under_wine() { return false; }

std::string host_path(const std::filesystem::path& path) { return path.string(); }

int run_host_command(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<std::string> host_command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe.release());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace quelby::test

#else

#include <windows.h>

#include <chrono>
#include <thread>

namespace quelby::test {
namespace {

// Wine's own export for the Unix name of a Windows path; Windows lacks it.
using UnixNameFunction = char*(CDECL*)(const wchar_t*);

UnixNameFunction unix_name_function() {
  // Through the generic function type, which converts to any other without a warning.
  static const auto function = reinterpret_cast<UnixNameFunction>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  return function;
}

// One argument quoted for a Windows command line, which Wine splits back into
// the Unix program's arguments.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring wide(const std::string& utf8) {
  return path_of_utf8(utf8).wstring();
}

}  // namespace

bool running_under_wine() { return unix_name_function() != nullptr; }

std::string host_path(const std::filesystem::path& path) {
  const UnixNameFunction function = unix_name_function();
  if (function == nullptr) return utf8_path(path);
  char* name = function(std::filesystem::absolute(path).c_str());
  if (name == nullptr) return utf8_path(path);
  std::string unix_name(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return unix_name;
}

// Wine starts a Unix program without tracking it: its process handle is
// signalled at once and carries no exit status. The shell therefore writes its
// status to a file, renamed into place when complete, and this waits for it.
int run_host_command(const std::string& command) {
  if (unix_name_function() == nullptr) return -1;
  const TempDir folder;
  const std::string status = host_path(folder.path() / "status");
  const std::string script =
      "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin; export PATH; (" + command +
      "); echo $? > '" + status + ".part' && mv '" + status + ".part' '" + status + "'";
  std::wstring line = L"/bin/sh -c " + quoted(wide(script));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
    return -1;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  const std::filesystem::path done = folder.path() / "status";
  // The limit only keeps a lost shell from hanging the run.
  for (int i = 0; i < 30000 && !std::filesystem::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!std::filesystem::exists(done)) return -1;
  return std::stoi(read_text_file(done));
}

std::optional<std::string> host_command_output(const std::string& command) {
  const TempDir folder;
  const std::filesystem::path output = folder.path() / "output";
  if (run_host_command("(" + command + ") > '" + host_path(output) + "'") != 0) return std::nullopt;
  return read_text_file(output);
}

}  // namespace quelby::test

#endif
