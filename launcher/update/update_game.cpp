#include "launcher/update/update_game.h"

#include "launcher/install/build_marker.h"

namespace quelby {
namespace {

bool is_bad_update_name(std::string_view file) {
  return file.find('/') != std::string_view::npos || file.find("..") != std::string_view::npos;
}

// Steps 2 and 3: the manifest, with its response released before returning.
Result<Latest, std::string> fetch_manifest(ReleaseFetcher& client, const UpdateSteps& steps) {
  auto response = client.get(steps.release_base_url + "/release/latest.json");
  if (!response) return fail(std::move(response).error());
  return steps.read_release_manifest(**response);
}

// Steps 8 and 9: the archive bytes, with its response released before returning.
Result<std::vector<std::uint8_t>, std::string> fetch_archive(ReleaseFetcher& client,
                                                             const UpdateSteps& steps,
                                                             const std::string& file) {
  auto response = client.get(steps.release_base_url + "/release/" + file);
  if (!response) return fail(std::move(response).error());
  return steps.read_archive_body(**response);
}

}  // namespace

UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const UpdateSteps& steps) {
  // Declared first so it is released last, after the manifest and archive.
  const std::unique_ptr<ReleaseFetcher> client = steps.make_release_client();

  auto latest = fetch_manifest(*client, steps);
  if (!latest) return UpdateOutcome::failure(std::move(latest).error());

  // The signature is checked before the marker, so a forged manifest is
  // reported even when the installed game is current.
  if (auto verified = steps.verify_release_signature(latest->build, latest->sha256,
                                                     latest->signature);
      !verified)
    return verified;

  if (!force_install && latest->build <= read_installed_build(game_dir))
    return UpdateOutcome::success();

  if (is_bad_update_name(latest->file)) return UpdateOutcome::failure("bad update name");

  // Before the request, so it stands on the console also when the download fails.
  steps.console->print_line("UPDATING QUELBY");

  auto archive = fetch_archive(*client, steps, latest->file);
  if (!archive) return UpdateOutcome::failure(std::move(archive).error());

  if (!steps.archive_digest_matches(*archive, latest->sha256))
    return UpdateOutcome::failure("update file failed its check");

  return steps.install_release_archive(*archive, game_dir, latest->build);
}

}  // namespace quelby
