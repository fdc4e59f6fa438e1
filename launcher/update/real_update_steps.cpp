// The update pass wired to the program's real collaborators.
#include "launcher/install/installer.h"
#include "launcher/update/http/release_client.h"
#include "launcher/update/release_verification.h"
#include "launcher/update/update_game.h"

namespace quelby {
namespace {

class ClientFetcher final : public ReleaseFetcher {
 public:
  explicit ClientFetcher(const ReleaseSettings& settings)
      : client_(make_release_client(settings)) {}

  Result<std::unique_ptr<ResponseBody>, std::string> get(const std::string& url) override {
    auto response = release_get(*client_, url);
    if (!response) return fail(response.error().text());
    return std::unique_ptr<ResponseBody>(std::move(*response));
  }

 private:
  std::unique_ptr<ReleaseClient> client_;
};

}  // namespace

UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const ReleaseSettings& settings, Console& console) {
  UpdateSteps steps;
  steps.release_base_url = settings.release_base_url;
  steps.make_release_client = [&settings] { return std::make_unique<ClientFetcher>(settings); };
  steps.read_release_manifest = read_release_manifest;
  steps.verify_release_signature = [&settings](std::uint64_t build, const std::string& sha256,
                                               const std::string& signature) {
    return verify_release_signature(build, sha256, signature, settings);
  };
  steps.read_archive_body = read_archive_body;
  steps.archive_digest_matches = archive_digest_matches;
  steps.install_release_archive = install_release_archive;
  steps.console = &console;
  return update_game(game_dir, force_install, steps);
}

}  // namespace quelby
