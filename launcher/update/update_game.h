#pragma once

#include <string>

#include "base/console.h"
#include "launcher/outcome.h"
#include "launcher/update/release_fetcher.h"
#include "launcher/update/release_settings.h"

namespace quelby {

/// Brings `game_dir` to the newest signed build on the settings' release
/// server, fetched through `fetcher`; success also when it is already current.
/// A forced pass ignores the build marker. Prints "UPDATING QUELBY" to
/// `console` before it downloads an archive.
UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const ReleaseSettings& settings, Console& console,
                          ReleaseFetcher& fetcher);

/// The same pass through a release client made for it alone.
UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const ReleaseSettings& settings, Console& console);

}  // namespace quelby
