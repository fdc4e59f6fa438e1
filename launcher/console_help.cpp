#include "launcher/console_help.h"

#include <string>

namespace quelby {

void show_defender_help(Console& console, const EnvironmentLookup& lookup) {
  console.print_line("");
  console.print_line("WINDOWS DEFENDER BLOCKED QUELBY BY MISTAKE (THE GAME ISN'T SIGNED)");
  console.print_line("TO LET IT RUN:");
  console.print_line("  1. OPEN WINDOWS SECURITY > VIRUS & THREAT PROTECTION > PROTECTION HISTORY");
  console.print_line("  2. OPEN THE QUELBY ENTRY > ACTIONS > ALLOW ON DEVICE (OR RESTORE)");
  console.print_line("  3. OPEN QUELBY.EXE AGAIN");
  console.print_line(
      "IF IT KEEPS HAPPENING, ADD THIS FOLDER UNDER VIRUS & THREAT PROTECTION SETTINGS > "
      "EXCLUSIONS:");
  // Resolved only now, once the lines above are out, as the player sees them.
  console.print_line("  " + resolve_install_dir(lookup));
  console.print_line("");
}

void wait_for_enter(Console& console) {
  console.print_line("PRESS ENTER TO CLOSE");
  console.read_line();
}

}  // namespace quelby
