#pragma once

#include <functional>
#include <string>

#include "base/console.h"
#include "base/result.h"
#include "launcher/install_dir.h"
#include "launcher/outcome.h"
#include "platform/system_error.h"

namespace quelby {

/// What the run's flow needs from the rest of the program; tests replace
/// these with fakes.
struct LauncherServices {
  std::function<UpdateOutcome(const std::string& game_dir, bool force_install)> update_game;
  std::function<bool(const std::string& path)> path_present;
  std::function<Result<void, SystemError>(const std::string& program,
                                          const std::string& working_dir)>
      start_game;
  EnvironmentLookup get_environment;
  Console* console = nullptr;
};

/// The whole run: update, install when the game is missing, start the game,
/// and report every failure on the console. Never fails.
void run_launcher(const LauncherServices& services);

}  // namespace quelby
