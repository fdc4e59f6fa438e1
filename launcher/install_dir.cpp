/*
 * Picks the install folder from LOCALAPPDATA, then HOME's .local/share, then the current folder,
 * each followed by "Quelby".
 */
#include "launcher/install_dir.h"

#include "platform/path.h"

namespace quelby {

std::string resolve_install_dir(const EnvironmentLookup& lookup) {
  if (auto local_app_data = lookup("LOCALAPPDATA")) return join_path(*local_app_data, "Quelby");
  if (auto home = lookup("HOME")) return join_path(join_path(*home, ".local/share"), "Quelby");
  return join_path(".", "Quelby");
}

}  // namespace quelby
