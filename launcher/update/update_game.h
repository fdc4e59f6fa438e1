#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/result.h"
#include "launcher/update/manifest/release_manifest.h"
#include "launcher/update/release_settings.h"
#include "launcher/update/response_body.h"
#include "launcher/update_outcome.h"

namespace quelby {

/// One pass's connection to the release server.
class ReleaseFetcher {
 public:
  virtual ~ReleaseFetcher() = default;
  /// The final response's body, or the request error's text.
  virtual Result<std::unique_ptr<ResponseBody>, std::string> get(const std::string& url) = 0;
};

/// The collaborators of an update pass, in the order it calls them. The
/// program wires in the real ones; tests substitute fakes.
struct UpdateSteps {
  std::string release_base_url;
  std::function<std::unique_ptr<ReleaseFetcher>()> make_release_client;
  std::function<Result<Latest, std::string>(ResponseBody&)> read_release_manifest;
  std::function<UpdateOutcome(std::uint64_t build, const std::string& sha256,
                              const std::string& signature)>
      verify_release_signature;
  std::function<Result<std::vector<std::uint8_t>, std::string>(ResponseBody&)> read_archive_body;
  std::function<bool(std::span<const std::uint8_t>, std::string_view sha256)>
      archive_digest_matches;
  std::function<UpdateOutcome(std::span<const std::uint8_t>, const std::string& game_dir,
                              std::uint64_t build)>
      install_release_archive;
  Console* console = nullptr;
};

/// Brings `game_dir` to the release server's newest signed build; success
/// also when it is already current. A forced pass ignores the build marker.
UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const UpdateSteps& steps);

/// The same pass with the program's real collaborators, printing to `console`.
UpdateOutcome update_game(const std::string& game_dir, bool force_install,
                          const ReleaseSettings& settings, Console& console);

}  // namespace quelby
