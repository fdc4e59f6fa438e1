/*
 * Wires the real platform functions and the built-in release settings into LauncherServices, runs
 * the launcher once, and always exits with 0.
 */
#include "launcher/run_launcher.h"
#include "launcher/update/release_settings.h"
#include "launcher/update/update_game.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/standard_console.h"

// Arguments are ignored: the launcher takes no options.
int main() {
  quelby::prepare_process();
  quelby::Console& console = quelby::standard_console();
  quelby::LauncherServices services;
  // The lambda holds the console by reference; it stays valid because the console outlives
  // run_launcher.
  services.update_game = [&console](const std::string& game_dir, bool force_install) {
    return quelby::update_game(game_dir, force_install, quelby::built_in_settings(), console);
  };
  services.path_present = quelby::path_present;
  services.start_game = quelby::start_program;
  services.get_environment = quelby::get_environment;
  services.console = &console;
  quelby::run_launcher(services);
  return 0;
}
