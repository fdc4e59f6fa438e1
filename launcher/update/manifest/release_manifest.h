#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "launcher/update/response_body.h"

namespace quelby {

/// The release manifest record.
struct Latest {
  std::uint64_t build = 0;
  std::string file;       // the archive's name under "/release/"
  std::string sha256;     // archive digest, 64 lower-case hex digits
  std::string signature;  // Ed25519 signature, 128 hex digits

  friend bool operator==(const Latest&, const Latest&) = default;
};

/// Reads the manifest from `body` to its end; on failure the exact text the
/// update pass reports.
Result<Latest, std::string> read_release_manifest(ResponseBody& body);

}  // namespace quelby
