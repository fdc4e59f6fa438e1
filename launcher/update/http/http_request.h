#pragma once
// The bytes of one GET request.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/update/http/url.h"

namespace quelby {

/// A request header field: name and value, sent as written.
using RequestField = std::pair<std::string, std::string>;

/// This client's product token, its name and version joined by "/".
std::string_view user_agent();

/// Base64 (standard alphabet, "=" padding) of `bytes`.
std::string base64_encode(std::string_view bytes);

/// The whole request for `url`: request line, Host, User-Agent, Accept, the
/// request's own `fields`, Authorization when the URL carries credentials, and
/// the empty line.
std::string format_request(const Url& url, const std::vector<RequestField>& fields);

}  // namespace quelby
