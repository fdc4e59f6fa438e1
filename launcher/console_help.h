#pragma once
// The help the launcher prints when the game cannot run, and the wait that
// keeps the console open for the player to read it.

#include "base/console.h"
#include "launcher/install_dir.h"

namespace quelby {

/// Prints the help for a game executable that Windows Defender blocked,
/// ending with the install folder resolved afresh.
void show_defender_help(Console& console, const EnvironmentLookup& lookup);

/// Prints "PRESS ENTER TO CLOSE" and waits for one line of input.
void wait_for_enter(Console& console);

}  // namespace quelby
