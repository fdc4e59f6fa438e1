#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/console.h"

namespace quelby {

/// Looks up an environment variable: its value, or nothing when unset or not
/// valid text.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

/// The install folder: LOCALAPPDATA (even empty), else HOME joined with
/// ".local/share", else "."; then "Quelby". Creates nothing.
std::string resolve_install_dir(const EnvironmentLookup& lookup);
std::string resolve_install_dir();

/// Prints the help for a game executable that Windows Defender blocked,
/// ending with the install folder resolved afresh.
void show_defender_help(Console& console, const EnvironmentLookup& lookup);

/// Prints "PRESS ENTER TO CLOSE" and waits for one line of input.
void wait_for_enter(Console& console);

}  // namespace quelby
