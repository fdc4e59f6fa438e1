#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "launcher/update/response_body.h"

namespace quelby {

/// What an update pass fetches the manifest and the archive through.
class ReleaseFetcher {
 public:
  virtual ~ReleaseFetcher() = default;
  /// GETs `url`: the final response's body, or the request's error text.
  virtual Result<std::unique_ptr<ResponseBody>, std::string> get(const std::string& url) = 0;
};

}  // namespace quelby
