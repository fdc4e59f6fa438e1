#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/win32_text.h"

namespace quelby {

std::optional<std::string> get_environment(const char* name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // A set but empty variable gives 0 without setting an error code.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::to_utf8_strict(value);
    }
    // Too small: the length asked for counts the terminating zero.
    value.resize(length);
  }
}

}  // namespace quelby
