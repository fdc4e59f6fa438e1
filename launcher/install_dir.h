#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quelby {

/// Looks up an environment variable: its value, or nothing when unset or not
/// valid text.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The install folder: LOCALAPPDATA (even empty), else HOME joined with
/// ".local/share", else "."; then "Quelby". Creates nothing.
std::string resolve_install_dir(const EnvironmentLookup& lookup);

}  // namespace quelby
