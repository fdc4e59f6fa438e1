#include "launcher/update/update_game.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quelby {
namespace {

using Events = std::vector<std::string>;

class FakeBody : public ResponseBody {
 public:
  FakeBody(Events& events, std::string name) : events_(events), name_(std::move(name)) {}
  ~FakeBody() override { events_.push_back("release " + name_); }
  Result<std::size_t, StreamError> read(std::span<std::uint8_t>) override { return 0; }

 private:
  Events& events_;
  std::string name_;
};

// One scenario of the release server and the collaborators' answers.
struct Scenario {
  const char* name;
  std::optional<std::string> marker;  // "build.txt" content, if any
  bool force = false;
  std::uint64_t build = 43;
  std::string file = "game-43.zip";
  std::optional<std::string> manifest_get_error;
  std::optional<std::string> manifest_read_error;
  bool signature_ok = true;
  std::optional<std::string> archive_get_error;
  std::optional<std::string> archive_read_error;
  bool digest_ok = true;
  std::optional<std::string> install_error;
  std::optional<std::string> expected_error;  // nothing: success
  Events expected_events;
};

class FakeFetcher : public ReleaseFetcher {
 public:
  FakeFetcher(Events& events, const Scenario& scenario) : events_(events), scenario_(scenario) {}
  ~FakeFetcher() override { events_.push_back("release client"); }

  Result<std::unique_ptr<ResponseBody>, std::string> get(const std::string& url) override {
    events_.push_back("get " + url);
    const bool manifest = url.ends_with("/release/latest.json");
    const auto& error = manifest ? scenario_.manifest_get_error : scenario_.archive_get_error;
    if (error) return fail(*error);
    return std::unique_ptr<ResponseBody>(
        std::make_unique<FakeBody>(events_, manifest ? "manifest" : "archive"));
  }

 private:
  Events& events_;
  const Scenario& scenario_;
};

class RecordingConsole : public Console {
 public:
  explicit RecordingConsole(Events& events) : events_(events) {}
  void print_line(std::string_view line) override { events_.push_back("print " + std::string(line)); }
  void read_line() override { events_.push_back("read line"); }

 private:
  Events& events_;
};

const std::vector<std::uint8_t> archive_bytes = {'P', 'K', 5, 6};

UpdateSteps fake_steps(Events& events, const Scenario& s, Console& console) {
  UpdateSteps steps;
  steps.release_base_url = "https://releases.test:8443";
  steps.console = &console;
  steps.make_release_client = [&events, &s] {
    events.push_back("make client");
    return std::make_unique<FakeFetcher>(events, s);
  };
  steps.read_release_manifest = [&events, &s](ResponseBody&) -> Result<Latest, std::string> {
    events.push_back("read manifest");
    if (s.manifest_read_error) return fail(*s.manifest_read_error);
    return Latest{s.build, s.file, "digest", "signature"};
  };
  steps.verify_release_signature = [&events, &s](std::uint64_t build, const std::string& sha256,
                                                 const std::string& signature) {
    events.push_back("verify " + std::to_string(build) + " " + sha256 + " " + signature);
    return s.signature_ok ? UpdateOutcome::success()
                          : UpdateOutcome::failure("update signature is invalid");
  };
  steps.read_archive_body =
      [&events, &s](ResponseBody&) -> Result<std::vector<std::uint8_t>, std::string> {
    events.push_back("read archive");
    if (s.archive_read_error) return fail(*s.archive_read_error);
    return archive_bytes;
  };
  steps.archive_digest_matches = [&events, &s](std::span<const std::uint8_t> bytes,
                                               std::string_view sha256) {
    events.push_back("digest " + std::to_string(bytes.size()) + " " + std::string(sha256));
    return s.digest_ok;
  };
  steps.install_release_archive = [&events, &s](std::span<const std::uint8_t> bytes,
                                                const std::string&, std::uint64_t build) {
    events.push_back("install " + std::to_string(bytes.size()) + " " + std::to_string(build));
    return s.install_error ? UpdateOutcome::failure(*s.install_error) : UpdateOutcome::success();
  };
  return steps;
}

const std::string manifest_url = "get https://releases.test:8443/release/latest.json";

Events through_verify(std::uint64_t build = 43) {
  return {"make client", manifest_url, "read manifest", "release manifest",
          "verify " + std::to_string(build) + " digest signature"};
}

Events plus(Events events, const Events& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

Events full_update(const std::string& file = "game-43.zip", std::uint64_t build = 43) {
  return plus(through_verify(build),
              {"print UPDATING QUELBY", "get https://releases.test:8443/release/" + file,
               "read archive", "release archive", "digest 4 digest",
               "install 4 " + std::to_string(build), "release client"});
}

TEST(UpdateGame, RunsItsStepsInOrderAndReportsTheFirstFailure) {
  std::vector<Scenario> scenarios;
  auto add = [&scenarios](Scenario s) { scenarios.push_back(std::move(s)); };

  add({.name = "first install", .expected_events = full_update()});
  add({.name = "marker older", .marker = "42", .expected_events = full_update()});
  add({.name = "marker equal", .marker = "43",
       .expected_events = plus(through_verify(), {"release client"})});
  add({.name = "marker newer", .marker = " 44\r\n",
       .expected_events = plus(through_verify(), {"release client"})});
  add({.name = "build 0 with no marker", .build = 0,
       .expected_events = plus(through_verify(0), {"release client"})});
  add({.name = "forced pass ignores a newer marker", .marker = "99", .force = true,
       .expected_events = full_update()});
  add({.name = "forced pass installs build 0", .force = true, .build = 0,
       .expected_events = full_update("game-43.zip", 0)});
  add({.name = "manifest request fails", .manifest_get_error = "https://x/: Dns Failed",
       .expected_error = "https://x/: Dns Failed",
       .expected_events = {"make client", manifest_url, "release client"}});
  add({.name = "manifest unreadable", .manifest_read_error = "Failed to read JSON: x",
       .expected_error = "Failed to read JSON: x",
       .expected_events = {"make client", manifest_url, "read manifest", "release manifest",
                           "release client"}});
  add({.name = "bad signature while current", .marker = "50", .signature_ok = false,
       .expected_error = "update signature is invalid",
       .expected_events = plus(through_verify(), {"release client"})});
  add({.name = "bad signature when forced", .force = true, .signature_ok = false,
       .expected_error = "update signature is invalid",
       .expected_events = plus(through_verify(), {"release client"})});
  for (const char* bad : {"a/b", "..game.zip", "game..zip", "game.zip..", "/", ".."}) {
    add({.name = "bad name", .file = bad, .expected_error = "bad update name",
         .expected_events = plus(through_verify(), {"release client"})});
  }
  add({.name = "bad name while current is not examined", .marker = "43", .file = "../x",
       .expected_events = plus(through_verify(), {"release client"})});
  add({.name = "backslash accepted", .file = "a\\b.zip",
       .expected_events = full_update("a\\b.zip")});
  add({.name = "empty name accepted", .file = "", .expected_events = full_update("")});
  add({.name = "a single dot accepted", .file = ".zip", .expected_events = full_update(".zip")});
  add({.name = "archive request fails after the line", .archive_get_error = "404 text",
       .expected_error = "404 text",
       .expected_events = plus(through_verify(), {"print UPDATING QUELBY",
                                                  "get https://releases.test:8443/release/game-43.zip",
                                                  "release client"})});
  add({.name = "archive read fails", .archive_read_error = "timed out",
       .expected_error = "timed out",
       .expected_events = plus(through_verify(), {"print UPDATING QUELBY",
                                                  "get https://releases.test:8443/release/game-43.zip",
                                                  "read archive", "release archive",
                                                  "release client"})});
  add({.name = "digest mismatch", .digest_ok = false,
       .expected_error = "update file failed its check",
       .expected_events = plus(through_verify(), {"print UPDATING QUELBY",
                                                  "get https://releases.test:8443/release/game-43.zip",
                                                  "read archive", "release archive",
                                                  "digest 4 digest", "release client"})});
  add({.name = "install fails", .install_error = "/g/quelby.exe: Is a directory (os error 21)",
       .expected_error = "/g/quelby.exe: Is a directory (os error 21)",
       .expected_events = full_update()});

  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(std::string(s.name) + " [" + s.file + "]");
    test::TempDir game_dir;
    if (s.marker) test::write_text_file(game_dir.path() / "build.txt", *s.marker);
    Events events;
    RecordingConsole console(events);
    const UpdateOutcome outcome =
        update_game(game_dir.path().string(), s.force, fake_steps(events, s, console));
    if (s.expected_error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), *s.expected_error);
    } else {
      EXPECT_TRUE(outcome.ok()) << outcome.error();
    }
    EXPECT_EQ(events, s.expected_events);
  }
}

}  // namespace
}  // namespace quelby
