#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "launcher/outcome.h"

namespace quelby {

/// The game's program, directly in the game folder.
inline constexpr std::string_view game_executable_name = "quelby.exe";

/// Unpacks the release archive below its top-level folder into `game_dir`
/// through ".new" copies, then writes `build` as its build marker; on failure the
/// exact text the update pass reports.
UpdateOutcome install_release_archive(std::span<const std::uint8_t> archive,
                                      const std::string& game_dir, std::uint64_t build);

}  // namespace quelby
