#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "launcher/update_outcome.h"

namespace quelby {

/// Unpacks the release archive below its top-level folder into `game_dir`
/// through ".new" copies, then writes `build` to "build.txt"; on failure the
/// exact text the update pass reports.
UpdateOutcome install_release_archive(std::span<const std::uint8_t> archive,
                                      const std::string& game_dir, std::uint64_t build);

}  // namespace quelby
