#include "launcher/update/update_game.h"

#include <memory>
#include <string>
#include <string_view>

#include "launcher/install/build_marker.h"
#include "launcher/install/installer.h"
#include "launcher/update/http/release_client.h"
#include "launcher/update/manifest/release_manifest.h"
#include "launcher/update/release_verification.h"
#include "platform/memory.h"

namespace quelby {
namespace {

bool is_bad_update_name(std::string_view file) {
  return file.find('/') != std::string_view::npos || file.find("..") != std::string_view::npos;
}

// The manifest, with its response released before returning.
Result<Latest, std::string> fetch_manifest(ReleaseFetcher& fetcher, const std::string& base_url) {
  auto response = fetcher.get(base_url + "/release/latest.json");
  if (!response) return fail(std::move(response).error());
  return read_release_manifest(**response);
}

// The archive's bytes, with its response released before returning.
Result<ReservedBuffer, std::string> fetch_archive(ReleaseFetcher& fetcher,
                                                  const std::string& base_url,
                                                  const std::string& file) {
  auto response = fetcher.get(base_url + "/release/" + file);
  if (!response) return fail(std::move(response).error());
  return read_archive_body(**response);
}

}  // namespace

UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const ReleaseSettings& settings, Console& console,
                          ReleaseFetcher& fetcher) {
  auto latest = fetch_manifest(fetcher, settings.release_base_url);
  if (!latest) return UpdateOutcome::failure(std::move(latest).error());

  // The signature is checked before the marker, so a forged manifest is
  // reported even when the installed game is current.
  if (auto verified =
          verify_release_signature(latest->build, latest->sha256, latest->signature, settings);
      !verified)
    return verified;

  if (!force_install && latest->build <= read_installed_build(game_dir))
    return UpdateOutcome::success();

  if (is_bad_update_name(latest->file)) return UpdateOutcome::failure("bad update name");

  // Before the request, so it stands on the console also when the download fails.
  console.print_line("UPDATING QUELBY");

  auto archive = fetch_archive(fetcher, settings.release_base_url, latest->file);
  if (!archive) return UpdateOutcome::failure(std::move(archive).error());

  if (!archive_digest_matches(archive->bytes(), latest->sha256))
    return UpdateOutcome::failure("update file failed its check");

  return install_release_archive(archive->bytes(), game_dir, latest->build);
}

UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const ReleaseSettings& settings, Console& console) {
  // A fresh client for each pass, so no connection outlives it.
  const std::unique_ptr<ReleaseClient> client = make_release_client(settings);
  return update_game(game_dir, force_install, settings, console, *client);
}

}  // namespace quelby
