#include <windows.h>

#include <array>
#include <string>

#include "platform/process.h"
#include "platform/win32_text.h"

namespace quelby {
namespace {

// The program is resolved before the child changes folder, so a relative path
// means the launcher's folder, not the working folder.
Result<std::wstring, SystemError> absolute_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return fail(last_system_error());
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// Inheritable copies of this process's standard handles; a missing one stays null.
// The copies are closed when this goes, right after the child is created.
class InheritedHandles {
 public:
  InheritedHandles() = default;
  ~InheritedHandles() {
    for (HANDLE handle : handles_)
      if (handle != nullptr) ::CloseHandle(handle);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  Result<void, SystemError> duplicate() {
    constexpr DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE self = ::GetCurrentProcess();
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      const HANDLE original = ::GetStdHandle(which[i]);
      if (original == nullptr || original == INVALID_HANDLE_VALUE) continue;
      if (!::DuplicateHandle(self, original, self, &handles_[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        handles_[i] = nullptr;
        return fail(last_system_error());
      }
    }
    return {};
  }
  bool any() const { return handles_[0] || handles_[1] || handles_[2]; }
  HANDLE input() const { return handles_[0]; }
  HANDLE output() const { return handles_[1]; }
  HANDLE error() const { return handles_[2]; }

 private:
  std::array<HANDLE, 3> handles_{};
};

}  // namespace

Result<void, SystemError> start_program(const std::string& program,
                                        const std::string& working_dir) {
  const std::wstring wide_program = win32::to_wide(program);
  auto application = absolute_path(wide_program);
  if (!application) return fail(std::move(application).error());
  // The path quoted as it is, nothing escaped and no arguments after it.
  std::wstring command_line = L"\"" + wide_program + L"\"";
  const std::wstring directory = win32::to_wide(working_dir);

  InheritedHandles handles;
  if (auto duplicated = handles.duplicate(); !duplicated) return duplicated;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (handles.any()) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.input();
    startup.hStdOutput = handles.output();
    startup.hStdError = handles.error();
  }
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, directory.c_str(), &startup,
                        &started))
    return fail(last_system_error());
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace quelby
