#pragma once
// Fetches through the release client as the update pass reads an archive, for
// tests that compare the outcome as one text.

#include <string>

#include "launcher/update/http/release_client.h"

namespace quelby::test {

/// The body on success, else "error: " and the request's or the read's text.
inline std::string fetch(ReleaseClient& client, const std::string& url) {
  auto response = release_get(client, url);
  if (!response) return "error: " + response.error().text();
  auto body = read_archive_body(**response);
  if (!body) return "error: " + body.error();
  return std::string(body->begin(), body->end());
}

}  // namespace quelby::test
