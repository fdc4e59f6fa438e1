#pragma once

// System error codes that tests expect, by meaning, so that one expected text
// serves every system: compare with os_text(code).

#include <string>

#include "platform/system_error.h"

namespace quelby::test {

/// The text the platform layer gives for `code`: its message and " (os error N)".
inline std::string os_text(int code) { return system_error(code).text; }

namespace os_code {

#ifdef _WIN32
inline constexpr int file_not_found = 2;         // ERROR_FILE_NOT_FOUND
inline constexpr int path_not_found = 3;         // ERROR_PATH_NOT_FOUND: an empty path too
inline constexpr int is_a_folder = 5;            // ERROR_ACCESS_DENIED: a folder written as a file
inline constexpr int already_exists = 183;       // ERROR_ALREADY_EXISTS
inline constexpr int connection_refused = 10061; // WSAECONNREFUSED
inline constexpr int connection_reset = 10054;   // WSAECONNRESET
inline constexpr int receive_timed_out = 10060;  // WSAETIMEDOUT: a socket time-out ran out
#else
inline constexpr int file_not_found = 2;     // ENOENT
inline constexpr int path_not_found = 2;     // ENOENT: an empty path too
inline constexpr int is_a_folder = 21;       // EISDIR: a folder written as a file
inline constexpr int already_exists = 17;    // EEXIST
inline constexpr int connection_refused = 111;  // ECONNREFUSED
inline constexpr int connection_reset = 104;    // ECONNRESET
inline constexpr int receive_timed_out = 11;    // EAGAIN: a socket time-out ran out
#endif

}  // namespace os_code
}  // namespace quelby::test
