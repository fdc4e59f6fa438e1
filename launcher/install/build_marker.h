#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelby {

inline constexpr std::string_view build_marker_name = "build.txt";

/// The build number a marker's text gives: white space trimmed, one optional
/// "+", decimal digits within 64 bits; anything else gives 0.
std::uint64_t parse_build_marker(std::string_view text);

/// The installed build recorded in `game_dir`; 0 when the marker is missing,
/// unreadable, not UTF-8 or not a number.
std::uint64_t read_installed_build(const std::string& game_dir);

}  // namespace quelby
