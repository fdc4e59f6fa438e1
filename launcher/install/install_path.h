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
  bool game_executable = false;  // names "quelby.exe" directly in the game folder
};

/// The place of an entry whose safe path is `safe_path` ("/" and "\" both
/// separate), its components joined with `separator`.
EntryPlace place_entry(std::string_view safe_path, char separator);

/// `path` as shown in messages: bytes that are not valid UTF-8 replaced by U+FFFD.
std::string display_path(std::string_view path);

/// The failure text for one entry's target: the target as displayed, ": ", the error.
std::string describe_file_error(std::string_view target, std::string_view error);

}  // namespace quelby
