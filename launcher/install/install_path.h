#pragma once
// How an archive entry's name becomes a place below the game folder, and how
// such places are shown in failure texts.

#include <string>
#include <string_view>

namespace quelby {

/// Where an entry goes below the game folder, the archive's top-level folder
/// left out.
struct EntryPlace {
  std::string relative;          // joined with the separator; empty: nothing to install
  bool escapes = false;          // a ".." climbs above the game folder
  bool game_executable = false;  // names the game's program directly in the game folder
};

/// The place of an entry whose safe path is `safe_path` ("/" and "\" both
/// separate), its components joined with `separator`.
EntryPlace place_entry(std::string_view safe_path, char separator);

/// The failure text for one entry's target: the target with bytes that are not
/// valid UTF-8 replaced by U+FFFD, ": ", the error.
std::string describe_file_error(std::string_view target, std::string_view error);

}  // namespace quelby
