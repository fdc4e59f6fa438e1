#pragma once

#include <string>

namespace quelby {

/// A failed OS call: the system's code and its text, "message (os error N)".
/// A code of 0 marks a failure the system did not report as such (a write
/// that wrote nothing); its text is then the whole message.
struct SystemError {
  int code = 0;
  std::string text;
};

/// The error for a system error code, rendered as the system words it.
SystemError system_error(int code);

/// The error the last failed OS call left on this thread.
SystemError last_system_error();

}  // namespace quelby
