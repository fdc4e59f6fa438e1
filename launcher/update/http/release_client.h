#pragma once
// The release client: HTTP/1.1 GET over plain sockets and TLS, with
// redirects, kept connections, and bodies delivered as byte streams.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "launcher/update/http/http_error.h"
#include "launcher/update/http/http_head.h"
#include "launcher/update/release_fetcher.h"
#include "launcher/update/release_settings.h"
#include "launcher/update/response_body.h"
#include "platform/memory.h"

namespace quelby {

inline constexpr std::size_t max_archive_size = 209'715'200;
inline constexpr std::size_t redirect_limit = 5;

class ConnectionPool;
class TlsSettings;

/// The settings of one update pass and the connections it keeps idle;
/// releasing it closes them.
class ReleaseClient final : public ReleaseFetcher {
 public:
  ReleaseClient(const ReleaseSettings& settings, const TlsSettings& tls);
  ~ReleaseClient() override;
  ReleaseClient(const ReleaseClient&) = delete;
  ReleaseClient& operator=(const ReleaseClient&) = delete;

  const ReleaseSettings& settings() const { return settings_; }
  const TlsSettings& tls() const { return *tls_; }
  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

  /// `release_get`'s body, or its error's text.
  Result<std::unique_ptr<ResponseBody>, std::string> get(const std::string& url) override;

 private:
  ReleaseSettings settings_;
  const TlsSettings* tls_;
  std::shared_ptr<ConnectionPool> pool_;
};

/// A final response (status below 400) whose body is read through it; it owns
/// the connection until the body ends, and closes it when released early.
class ReleaseResponse : public ResponseBody {
 public:
  ReleaseResponse(std::string url, ResponseHead head, std::vector<std::string> redirect_urls,
                  std::unique_ptr<ResponseBody> body);

  /// The final URL, after any redirects.
  const std::string& url() const { return url_; }
  int status() const { return head_.status; }
  const std::string& reason() const { return head_.reason; }
  const std::vector<HeaderField>& fields() const { return head_.fields; }
  /// The trimmed value of the first field named `name`; absent as `ResponseHead::value`.
  std::optional<std::string> field(std::string_view name) const { return head_.value(name); }
  /// The URLs left by redirects, oldest first (the request's own URL leads).
  const std::vector<std::string>& redirect_urls() const { return redirect_urls_; }

  Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer) override;

 private:
  std::string url_;
  ResponseHead head_;
  std::vector<std::string> redirect_urls_;
  std::unique_ptr<ResponseBody> body_;
};

/// A fresh client; no network work, cannot fail. The first call in the
/// process builds the TLS settings.
std::unique_ptr<ReleaseClient> make_release_client(
    const ReleaseSettings& settings);

/// GET `url`, following redirects, up to the head of the final response
/// (status below 400); else the status or transport failure.
Result<std::unique_ptr<ReleaseResponse>, RequestError> release_get(ReleaseClient& client,
                                                                   std::string_view url);

/// The whole body, at most `max_archive_size` bytes, in memory reserved for
/// that cap; else the read error's text or "out of memory".
Result<ReservedBuffer, std::string> read_archive_body(ResponseBody& body);

}  // namespace quelby
