#pragma once

#include <optional>
#include <string>

namespace quelby {

/// The variable's value as UTF-8; nothing when it is unset or not valid text.
/// A set but empty variable gives an empty string.
std::optional<std::string> get_environment(const char* name);

}  // namespace quelby
