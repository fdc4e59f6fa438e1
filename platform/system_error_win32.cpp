#include <windows.h>

#include <string>

#include "base/text.h"
#include "platform/system_error.h"
#include "platform/win32_text.h"

namespace quelby {
namespace {

// The system's message for the code in the default language, without the line
// break the message table puts at its end.
std::string message_for(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    const DWORD failure = ::GetLastError();
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(failure) + ")";
  }
  std::wstring_view message(buffer, length);
  while (!message.empty() && is_white_space(static_cast<char16_t>(message.back()))) message.remove_suffix(1);
  std::optional<std::string> text = win32::to_utf8_strict(message);
  ::LocalFree(buffer);
  if (!text) return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
  return *text;
}

}  // namespace

SystemError system_error(int code) {
  return {code, message_for(code) + " (os error " + std::to_string(code) + ")"};
}

SystemError last_system_error() { return system_error(static_cast<int>(::GetLastError())); }

}  // namespace quelby
