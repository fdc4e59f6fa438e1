/*
 * Runs the launch flow: a normal update pass, a forced install only when the game executable is
 * absent afterwards, then the start. The first pass's error is printed as a warning when the game
 * is present, or after the install error when both fail. Defender help follows a start failure
 * with code 225 or a vanished executable, or an install error whose text names os error 225 or 2.
 */
#include "launcher/run_launcher.h"

#include <string_view>

#include "launcher/console_help.h"
#include "launcher/install/installer.h"
#include "platform/path.h"

namespace quelby {
namespace {

// The texts that suggest Windows Defender removed or blocked the game: code
// 225 (a virus or unwanted program) and code 2 (file not found). The ")"
// keeps codes such as 20 from matching.
bool suggests_defender(std::string_view error) {
  // "os error 225" has no ")", so texts naming codes such as 2250 also match.
  return error.find("os error 225") != std::string_view::npos ||
         error.find("os error 2)") != std::string_view::npos;
}

void start_game(const LauncherServices& services, const std::string& game_dir,
                const std::string& game_exe_path) {
  Console& console = *services.console;
  auto started = services.start_game(game_exe_path, game_dir);
  if (started) return;
  const SystemError& error = started.error();
  console.print_line("COULD NOT START QUELBY: " + error.text);
  console.print_line("LOOKED FOR " + game_exe_path);
  // After a failed start, a missing executable points to removal; with code 225 the presence test
  // is skipped by the short-circuit.
  if (error.code == 225 || !services.path_present(game_exe_path))
    show_defender_help(console, services.get_environment);
  wait_for_enter(console);
}

}  // namespace

void run_launcher(const LauncherServices& services) {
  Console& console = *services.console;
  const std::string game_dir =
      join_path(resolve_install_dir(services.get_environment), "game");
  const std::string game_exe_path = join_path(game_dir, game_executable_name);

  // The first pass runs unforced even when nothing is installed; its error is kept for the reports
  // below.
  const UpdateOutcome first = services.update_game(game_dir, false);
  if (services.path_present(game_exe_path)) {
    if (!first) console.print_line("NOT UPDATED: " + first.error());
    start_game(services, game_dir, game_exe_path);
    return;
  }

  console.print_line("INSTALLING QUELBY");
  const UpdateOutcome second = services.update_game(game_dir, true);
  if (second) {
    start_game(services, game_dir, game_exe_path);
    return;
  }
  console.print_line("COULD NOT INSTALL QUELBY: " + second.error());
  if (!first) console.print_line("(BEFORE THAT: " + first.error() + ")");
  if (suggests_defender(second.error())) show_defender_help(console, services.get_environment);
  wait_for_enter(console);
}

}  // namespace quelby
