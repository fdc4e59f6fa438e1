#include "launcher/update/update_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tests/support/fake_body.h"
#include "tests/support/os_codes.h"
#include "tests/support/recording_console.h"
#include "tests/support/release_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_text.h"
#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

using Events = std::vector<std::string>;
using test::replace_all;
using test::Tree;

const std::string base_url = "https://releases.test:8443";
const std::string prefix = "quelbytest:";

// One scenario of the release server: what it serves, and what the pass then
// reports, fetches and leaves in the game folder.
struct Scenario {
  const char* name;
  Tree before;  // the game folder's content before the pass
  bool force = false;
  std::uint64_t build = 43;
  std::string file = "game-43.zip";
  std::optional<std::string> manifest_get_error;
  std::optional<std::string> manifest_text;  // served in place of the signed manifest
  bool signature_ok = true;
  std::optional<std::string> archive_get_error;
  std::optional<StreamError> archive_read_error;
  bool digest_ok = true;
  std::optional<std::string> expected_error;  // nothing: success; {game} is the game folder
  Events expected_events;
  bool installed = false;  // the release's files and marker join the folder's content
};

// The release server behind the seam: the signed manifest at the manifest's
// URL, the archive anywhere else; each fetch and each body's read and release
// is an event.
class FakeFetcher : public ReleaseFetcher {
 public:
  FakeFetcher(Events& events, std::string manifest, std::string archive, const Scenario& scenario)
      : events_(events),
        manifest_(std::move(manifest)),
        archive_(std::move(archive)),
        scenario_(scenario) {}

  Result<std::unique_ptr<ResponseBody>, std::string> get(const std::string& url) override {
    events_.push_back("get " + url);
    const bool manifest = url == base_url + "/release/latest.json";
    const auto& error = manifest ? scenario_.manifest_get_error : scenario_.archive_get_error;
    if (error) return fail(*error);
    auto body = std::make_unique<test::FakeBody>(manifest ? manifest_ : archive_);
    body->record(events_, manifest ? "manifest" : "archive");
    if (!manifest && scenario_.archive_read_error)
      body->fail_before(0, *scenario_.archive_read_error);
    return std::unique_ptr<ResponseBody>(std::move(body));
  }

 private:
  Events& events_;
  std::string manifest_;
  std::string archive_;
  const Scenario& scenario_;
};

const std::string manifest_url = "get " + base_url + "/release/latest.json";

Events manifest_only() { return {manifest_url, "read manifest", "release manifest"}; }

Events plus(Events events, const Events& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

Events full_update(const std::string& file = "game-43.zip") {
  return plus(manifest_only(), {"UPDATING QUELBY", "get " + base_url + "/release/" + file,
                                "read archive", "release archive"});
}

TEST(UpdateGame, RunsItsStepsInOrderAndReportsTheFirstFailure) {
  test::TempDir temp;
  const std::string archive =
      test::python_zip(temp.path(), {{"top/quelby.exe", "exe 2"}, {"top/data/a.pak", "pak 2"}});
  const Tree release = {{"quelby.exe", "exe 2"}, {"data/", ""}, {"data/a.pak", "pak 2"}};
  const test::ReleaseSigner signer;
  ReleaseSettings settings;
  settings.release_base_url = base_url;
  settings.update_public_key = signer.public_key_hex();
  settings.release_text_prefix = prefix;

  std::vector<Scenario> scenarios;
  auto add = [&scenarios](Scenario s) { scenarios.push_back(std::move(s)); };

  add({.name = "first install", .expected_events = full_update(), .installed = true});
  add({.name = "marker older", .before = {{"build.txt", "42"}}, .expected_events = full_update(),
       .installed = true});
  add({.name = "marker equal", .before = {{"build.txt", "43"}},
       .expected_events = manifest_only()});
  add({.name = "marker newer", .before = {{"build.txt", " 44\r\n"}},
       .expected_events = manifest_only()});
  add({.name = "build 0 with no marker", .build = 0, .expected_events = manifest_only()});
  add({.name = "forced pass ignores a newer marker", .before = {{"build.txt", "99"}},
       .force = true, .expected_events = full_update(), .installed = true});
  add({.name = "forced pass installs build 0", .force = true, .build = 0,
       .expected_events = full_update(), .installed = true});
  add({.name = "manifest request fails", .manifest_get_error = "https://x/: Dns Failed",
       .expected_error = "https://x/: Dns Failed", .expected_events = {manifest_url}});
  add({.name = "manifest unreadable", .manifest_text = R"({"build":43})",
       .expected_error = "Failed to read JSON: missing field `file` at line 1 column 12",
       .expected_events = manifest_only()});
  add({.name = "bad signature while current", .before = {{"build.txt", "50"}},
       .signature_ok = false, .expected_error = "update signature is invalid",
       .expected_events = manifest_only()});
  add({.name = "bad signature when forced", .force = true, .signature_ok = false,
       .expected_error = "update signature is invalid", .expected_events = manifest_only()});
  for (const char* bad : {"a/b", "..game.zip", "game..zip", "game.zip..", "/", ".."}) {
    add({.name = "bad name", .file = bad, .expected_error = "bad update name",
         .expected_events = manifest_only()});
  }
  add({.name = "bad name while current is not examined", .before = {{"build.txt", "43"}},
       .file = "../x", .expected_events = manifest_only()});
  add({.name = "backslash accepted", .file = "a\\b.zip", .expected_events = full_update("a\\b.zip"),
       .installed = true});
  add({.name = "empty name accepted", .file = "", .expected_events = full_update(""),
       .installed = true});
  add({.name = "a single dot accepted", .file = ".zip", .expected_events = full_update(".zip"),
       .installed = true});
  add({.name = "archive request fails after the line", .archive_get_error = "404 text",
       .expected_error = "404 text",
       .expected_events = plus(manifest_only(),
                               {"UPDATING QUELBY", "get " + base_url + "/release/game-43.zip"})});
  add({.name = "archive read fails",
       .archive_read_error = StreamError{StreamErrorKind::timed_out, "timed out"},
       .expected_error = "timed out", .expected_events = full_update()});
  add({.name = "digest mismatch", .digest_ok = false,
       .expected_error = "update file failed its check", .expected_events = full_update()});
  add({.name = "install fails", .before = {{"quelby.exe.new/", ""}},
       .expected_error = join_path("{game}", "quelby.exe") + ": " +
                         test::os_text(test::os_code::is_a_folder),
       .expected_events = full_update()});

  for (std::size_t index = 0; index < scenarios.size(); ++index) {
    const Scenario& s = scenarios[index];
    SCOPED_TRACE(std::string(s.name) + " [" + s.file + "]");
    const std::string game_dir = temp / ("game-" + std::to_string(index));
    std::filesystem::create_directories(test::path_of_utf8(game_dir));
    test::plant(game_dir, s.before);
    // The digest and the build signed are the archive's own unless the
    // scenario breaks one of them.
    const std::string sha256 = test::sha256_hex(s.digest_ok ? archive : archive + "x");
    const std::string signature =
        signer.sign_release(prefix, s.signature_ok ? s.build : s.build + 1, sha256);
    // A "\" in the name is escaped as JSON needs.
    const std::string manifest = s.manifest_text.value_or(
        R"({"build":)" + std::to_string(s.build) + R"(,"file":")" +
        replace_all(s.file, "\\", "\\\\") + R"(","sha256":")" + sha256 +
        R"(","signature":")" + signature + R"("})");
    Events events;
    test::RecordingConsole console(events);
    FakeFetcher fetcher(events, manifest, archive, s);
    const UpdateOutcome outcome = update_game(game_dir, s.force, settings, console, fetcher);
    if (s.expected_error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), replace_all(*s.expected_error, "{game}", game_dir));
    } else {
      EXPECT_TRUE(outcome.ok()) << outcome.error();
    }
    EXPECT_EQ(events, s.expected_events);
    Tree after = s.before;
    if (s.installed) {
      after.insert(release.begin(), release.end());
      after["build.txt"] = std::to_string(s.build);
    }
    EXPECT_EQ(test::tree_of(game_dir), after);
  }
}

}  // namespace
}  // namespace quelby
