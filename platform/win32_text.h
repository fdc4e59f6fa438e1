#pragma once

// UTF-8 inside the program, UTF-16 at each Win32 call. Only the Win32 files of
// the platform layer include this header.

#include <optional>
#include <string>
#include <string_view>

namespace quelby::win32 {

/// The UTF-16 form of `text`; ill-formed UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view text);

/// The UTF-8 form of `text`; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

/// The UTF-8 form of `text`; nothing when it holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view text);

}  // namespace quelby::win32
