#pragma once
// The release client: HTTP/1.1 GET over plain sockets and TLS.
// The surface below is what the update pass uses; the HTTP component owns
// this file and may add to it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/result.h"
#include "launcher/update/release_settings.h"
#include "launcher/update/response_body.h"

namespace quelby {

inline constexpr std::size_t max_archive_size = 209'715'200;

class ReleaseClient;
class ReleaseResponse;  // a ResponseBody that owns its connection
class RequestError;     // has `std::string text() const`

/// A fresh client; no network work, cannot fail.
std::unique_ptr<ReleaseClient> make_release_client(
    const ReleaseSettings& settings = built_in_settings());

/// GET `url`, following redirects, up to the head of the final response
/// (status below 400).
Result<std::unique_ptr<ReleaseResponse>, RequestError> release_get(ReleaseClient& client,
                                                                  std::string_view url);

/// The whole body, at most `max_archive_size` bytes; else the read error's text.
Result<std::vector<std::uint8_t>, std::string> read_archive_body(ResponseBody& body);

}  // namespace quelby
