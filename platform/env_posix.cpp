#include <cstdlib>

#include "base/utf8.h"
#include "platform/env.h"

namespace quelby {

std::optional<std::string> get_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace quelby
