#pragma once
// The build marker: the game folder's record of the build installed there.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/system_error.h"

namespace quelby {

inline constexpr std::string_view build_marker_name = "build.txt";

/// The build number a marker's text gives: white space trimmed, one optional
/// "+", decimal digits within 64 bits; anything else gives 0.
std::uint64_t parse_build_marker(std::string_view text);

/// The installed build recorded in `game_dir`; 0 when the marker is missing,
/// unreadable, not UTF-8 or not a number.
std::uint64_t read_installed_build(const std::string& game_dir);

/// Writes `build` in decimal as the marker of `game_dir`, directly over any
/// earlier one; fails with the system's error.
Result<void, SystemError> write_build_marker(const std::string& game_dir, std::uint64_t build);

}  // namespace quelby
