#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace quelby {

SystemError system_error(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return {code, std::string(message) + " (os error " + std::to_string(code) + ")"};
}

SystemError last_system_error() { return system_error(errno); }

}  // namespace quelby
