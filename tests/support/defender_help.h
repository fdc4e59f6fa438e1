#pragma once

#include <string>
#include <vector>

namespace quelby::test {

/// The nine lines of help shown when the system blocks the game, for the
/// install folder `folder`.
inline std::vector<std::string> defender_help_lines(const std::string& folder) {
  return {
      "",
      "WINDOWS DEFENDER BLOCKED QUELBY BY MISTAKE (THE GAME ISN'T SIGNED)",
      "TO LET IT RUN:",
      "  1. OPEN WINDOWS SECURITY > VIRUS & THREAT PROTECTION > PROTECTION HISTORY",
      "  2. OPEN THE QUELBY ENTRY > ACTIONS > ALLOW ON DEVICE (OR RESTORE)",
      "  3. OPEN QUELBY.EXE AGAIN",
      "IF IT KEEPS HAPPENING, ADD THIS FOLDER UNDER VIRUS & THREAT PROTECTION SETTINGS > "
      "EXCLUSIONS:",
      "  " + folder,
      "",
  };
}

}  // namespace quelby::test
