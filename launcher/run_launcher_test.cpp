/*
 * Drives run_launcher through every branch with fake services, each Road giving the update
 * outcomes, the answers to the presence tests, the start result and the expected console lines.
 * The fakes record every update pass and start attempt. After each run the test checks the printed
 * lines with "<help>" expanded, that every queued presence answer was used exactly once, that only
 * the pass at index 1 was forced, and that any start used the executable and the game folder.
 */
#include "launcher/run_launcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/support/defender_help.h"
#include "tests/support/recording_console.h"

namespace quelby {
namespace {

using test::RecordingConsole;

// The help text as it should read for the install folder the fake environment yields.
const std::vector<std::string> help_lines =
    test::defender_help_lines(join_path("/home/p", "Quelby"));

// One path through run_launcher, with everything it should produce.
struct Road {
  const char* name;
  std::optional<std::string> first_error;   // nothing: the first pass succeeds
  std::optional<std::string> second_error;  // nothing: the second pass succeeds
  std::deque<bool> presence;                // answers of the presence tests, in order
  std::optional<SystemError> start_error;   // nothing: the game starts
  std::vector<std::string> lines;           // "<help>" stands for the nine help lines
  // How many update passes should run, 1 or 2.
  int passes;
  // Whether start_game should be called, once.
  bool start_tried;
};

UpdateOutcome outcome(const std::optional<std::string>& error) {
  return error ? UpdateOutcome::failure(*error) : UpdateOutcome::success();
}

std::vector<std::string> expand_help(const std::vector<std::string>& lines) {
  std::vector<std::string> expanded;
  for (const auto& line : lines) {
    if (line == "<help>")
      expanded.insert(expanded.end(), help_lines.begin(), help_lines.end());
    else
      expanded.push_back(line);
  }
  return expanded;
}

// Matches what run_launcher derives from the fake LOCALAPPDATA of "/home/p".
const std::string game_dir = join_path(join_path("/home/p", "Quelby"), "game");
const std::string exe = join_path(game_dir, "quelby.exe");
// Start errors with codes 2, 225 and 8: only code 225 brings help without a second presence test.
const SystemError not_found{2, "No such file or directory (os error 2)"};
const SystemError blocked{225, "Operation did not complete successfully because the file "
                               "contains a virus or potentially unwanted software. (os error 225)"};
const SystemError bad_exe{8, "Exec format error (os error 8)"};

TEST(RunLauncher, FollowsEveryRoad) {
  // Only the second error's text is searched for os errors 225 and 2, so a first error naming 225
  // gets no help; a first error is printed only when the game is present or the install also
  // fails.
  const std::vector<Road> roads = {
      {"present, current", std::nullopt, std::nullopt, {true}, std::nullopt, {}, 1, true},
      {"present, first failed", "server down", std::nullopt, {true}, std::nullopt,
       {"NOT UPDATED: server down"}, 1, true},
      {"absent, second succeeded, first error hidden", "bad", std::nullopt, {false},
       std::nullopt, {"INSTALLING QUELBY"}, 2, true},
      {"absent, both failed", "first", "second", {false}, std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: second", "(BEFORE THAT: first)",
        "PRESS ENTER TO CLOSE", "<read line>"},
       2, false},
      {"absent, only the second failed", std::nullopt, "second", {false}, std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: second", "PRESS ENTER TO CLOSE",
        "<read line>"},
       2, false},
      {"second error names code 225", std::nullopt, "x: blocked (os error 225)", {false},
       std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: x: blocked (os error 225)", "<help>",
        "PRESS ENTER TO CLOSE", "<read line>"},
       2, false},
      {"second error names code 2250", std::nullopt, "odd (os error 2250)", {false},
       std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: odd (os error 2250)", "<help>",
        "PRESS ENTER TO CLOSE", "<read line>"},
       2, false},
      {"second error names code 2", "first", "gone (os error 2)", {false}, std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: gone (os error 2)",
        "(BEFORE THAT: first)", "<help>", "PRESS ENTER TO CLOSE", "<read line>"},
       2, false},
      {"second error names code 20: no help", std::nullopt, "not a folder (os error 20)",
       {false}, std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: not a folder (os error 20)",
        "PRESS ENTER TO CLOSE", "<read line>"},
       2, false},
      {"first error is never searched", "blocked (os error 225)", "plain", {false},
       std::nullopt,
       {"INSTALLING QUELBY", "COULD NOT INSTALL QUELBY: plain",
        "(BEFORE THAT: blocked (os error 225))", "PRESS ENTER TO CLOSE", "<read line>"},
       2, false},
      {"start blocked: help without a second presence test", std::nullopt, std::nullopt,
       {true}, blocked,
       {"COULD NOT START QUELBY: " + blocked.text, "LOOKED FOR " + exe, "<help>",
        "PRESS ENTER TO CLOSE", "<read line>"},
       1, true},
      {"start failed, executable gone since", std::nullopt, std::nullopt, {true, false},
       not_found,
       {"COULD NOT START QUELBY: " + not_found.text, "LOOKED FOR " + exe, "<help>",
        "PRESS ENTER TO CLOSE", "<read line>"},
       1, true},
      {"start failed, executable still there", "stale", std::nullopt, {true, true}, bad_exe,
       {"NOT UPDATED: stale", "COULD NOT START QUELBY: " + bad_exe.text, "LOOKED FOR " + exe,
        "PRESS ENTER TO CLOSE", "<read line>"},
       1, true},
      {"installed, then the start failed", std::nullopt, std::nullopt, {false, true}, bad_exe,
       {"INSTALLING QUELBY", "COULD NOT START QUELBY: " + bad_exe.text, "LOOKED FOR " + exe,
        "PRESS ENTER TO CLOSE", "<read line>"},
       2, true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    RecordingConsole console;
    // A copy, so each road uses up its own answers; running out is reported and answered with
    // false.
    std::deque<bool> presence = road.presence;
    std::vector<std::pair<std::string, bool>> passes;
    std::vector<std::pair<std::string, std::string>> starts;
    LauncherServices services;
    services.console = &console;
    services.get_environment = [](const char* name) -> std::optional<std::string> {
      // Only LOCALAPPDATA is set, so the folder comes from the first base.
      if (std::string(name) == "LOCALAPPDATA") return "/home/p";
      return std::nullopt;
    };
    services.update_game = [&](const std::string& pass_dir, bool force) {
      passes.emplace_back(pass_dir, force);
      // The forced flag picks which of the road's two errors answers.
      return outcome(force ? road.second_error : road.first_error);
    };
    services.path_present = [&](const std::string& path) {
      EXPECT_EQ(path, exe);
      EXPECT_FALSE(presence.empty()) << "presence tested too often";
      if (presence.empty()) return false;
      const bool present = presence.front();
      presence.pop_front();
      return present;
    };
    services.start_game = [&](const std::string& program,
                              const std::string& dir) -> Result<void, SystemError> {
      starts.emplace_back(program, dir);
      if (road.start_error) return fail(*road.start_error);
      return {};
    };

    run_launcher(services);

    EXPECT_EQ(console.lines, expand_help(road.lines));
    // Answers left over mean presence was tested fewer times than the road expects.
    EXPECT_TRUE(presence.empty()) << "presence tested too rarely";
    ASSERT_EQ(passes.size(), static_cast<std::size_t>(road.passes));
    for (std::size_t i = 0; i < passes.size(); ++i) {
      EXPECT_EQ(passes[i].first, game_dir);
      // Only the second pass, at index 1, may be forced.
      EXPECT_EQ(passes[i].second, i == 1);
    }
    if (road.start_tried) {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].first, exe);
      EXPECT_EQ(starts[0].second, game_dir);
    } else {
      EXPECT_TRUE(starts.empty());
    }
  }
}

}  // namespace
}  // namespace quelby
