#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/win32_text.h"

namespace quelby {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes the handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now, so that a failed close can be reported.
  bool close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

Result<void, SystemError> fail_last() { return fail(last_system_error()); }

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The path less its last component, or empty when there is no parent to make.
std::wstring parent_of(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  path.resize(separator);
  return path;
}

Result<void, SystemError> make_directory(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::wstring parent = parent_of(path);
    if (!parent.empty() && parent.size() < path.size()) {
      if (auto made = make_directory(parent); !made) return made;
      if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
      error = ::GetLastError();
    }
  }
  // Covers a folder that already exists, also one made meanwhile, and roots,
  // which refuse creation with other codes.
  if (is_directory(path)) return {};
  return fail(system_error(static_cast<int>(error)));
}

// The rename info with the flags word of newer systems in place of the
// replace-if-exists byte; older headers lack that form.
struct RenameInfo {
  union {
    BOOLEAN replace_if_exists;
    DWORD flags;
  };
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The copy is moved through its own handle, which can replace a target that a
// replace-existing move cannot (such as a running program's file), since the
// target's name is unlinked rather than overwritten.
DWORD rename_through_handle(const std::wstring& from, const std::wstring& to) {
  Handle copy(::CreateFileW(from.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!copy.valid()) return ERROR_ACCESS_DENIED;
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(RenameInfo, file_name) + name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->flags = rename_replace_if_exists | rename_posix_semantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, to.data(), name_bytes);
  if (::SetFileInformationByHandle(copy.get(), file_rename_info_ex, info,
                                   static_cast<DWORD>(buffer.size())))
    return ERROR_SUCCESS;
  return ::GetLastError() == ERROR_DIR_NOT_EMPTY ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED;
}

// The rename by handle takes a full path; a relative one would be read against
// the copy's folder.
std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

}  // namespace

bool path_present(const std::string& path) {
  const std::wstring wide = win32::to_wide(path);
  // Opening with no access follows links and reads nothing.
  Handle file(::CreateFileW(wide.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) return true;
  // A file held open without sharing (a page file) still has metadata.
  if (::GetLastError() != ERROR_SHARING_VIOLATION) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) != 0;
}

Result<void, SystemError> create_directories(const std::string& path) {
  if (path.empty()) return fail(system_error(ERROR_PATH_NOT_FOUND));
  return make_directory(win32::to_wide(path));
}

Result<std::string, SystemError> read_file(const std::string& path) {
  Handle file(::CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ, share_all, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(last_system_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail(last_system_error());
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

Result<void, SystemError> write_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                     FileMode) {
  // OPEN_ALWAYS and an explicit truncation, because CREATE_ALWAYS refuses an
  // existing hidden or system file.
  Handle file(::CreateFileW(win32::to_wide(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail_last();
  if (!::SetEndOfFile(file.get())) return fail_last();
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
    DWORD put = 0;
    if (!::WriteFile(file.get(), bytes.data() + written, chunk, &put, nullptr)) return fail_last();
    if (put == 0) return fail(SystemError{0, "failed to write whole buffer"});
    written += put;
  }
  if (!file.close()) return fail_last();
  return {};
}

Result<void, SystemError> rename_replacing(const std::string& from, const std::string& to) {
  const std::wstring wide_from = win32::to_wide(from);
  const std::wstring wide_to = win32::to_wide(to);
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED) return fail(system_error(static_cast<int>(error)));
  const DWORD retried = rename_through_handle(wide_from, full_path(wide_to));
  if (retried == ERROR_SUCCESS) return {};
  return fail(system_error(static_cast<int>(retried)));
}

}  // namespace quelby
