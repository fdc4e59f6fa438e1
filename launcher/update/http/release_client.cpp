#include "launcher/update/http/release_client.h"

#include <algorithm>

#include "base/text.h"
#include "launcher/update/http/http_body.h"
#include "launcher/update/http/http_connection.h"
#include "launcher/update/http/http_gzip.h"
#include "launcher/update/http/http_request.h"
#include "launcher/update/http/url.h"
#include "launcher/update/tls/tls_stream.h"

namespace quelby {
namespace {

TransportError unknown_scheme(const Url& url) {
  return {TransportKind::unknown_scheme, "unknown scheme '" + url.scheme + "'", std::nullopt,
          std::nullopt};
}

bool fetchable(const Url& url) { return url.scheme == "https" || url.scheme == "http"; }

struct Acquired {
  std::unique_ptr<Connection> connection;
  bool reused = false;
};

// A kept connection that passes the test without waiting, else a new one.
Result<Acquired, TransportError> acquire_connection(ReleaseClient& client, const Url& url,
                                                    Clock::time_point deadline, bool may_reuse) {
  if (may_reuse) {
    const ConnectionKey key = connection_key(url);
    while (auto kept = client.pool()->take(key)) {
      auto state = kept->peek();
      if (!state) return fail(network_error(state.error().text));
      // Data or the end of the stream: the server is done with it.
      if (*state == PeekState::would_block) return Acquired{std::move(kept), true};
    }
  }
  auto fresh = open_connection(url, client.settings(), &client.tls(), deadline);
  if (!fresh) return fail(std::move(fresh).error());
  return Acquired{std::move(fresh).value(), false};
}

struct Hop {
  ResponseHead head;
  std::unique_ptr<Connection> connection;
};

// One request and its response head; a kept connection that turns out to be
// closed gets the request once more over a new one.
Result<Hop, TransportError> run_hop(ReleaseClient& client, const Url& url,
                                    const std::vector<RequestField>& fields,
                                    Clock::time_point deadline) {
  const std::string request = format_request(url, fields);
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  bool may_reuse = true;
  for (;;) {
    auto acquired = acquire_connection(client, url, deadline, may_reuse);
    if (!acquired) return fail(std::move(acquired).error());
    auto& connection = acquired->connection;
    if (auto written = connection->write_all(bytes, deadline); !written) {
      if (acquired->reused) {
        may_reuse = false;
        continue;
      }
      return fail(network_error(written.error().text));
    }
    auto head = read_response_head(*connection, deadline);
    if (!head) {
      if (acquired->reused && head.error().connection_closed) {
        may_reuse = false;
        continue;
      }
      return fail(std::move(head).error().error);
    }
    return Hop{std::move(head).value(), std::move(connection)};
  }
}

// What a 3xx response leads to: a failure, the next URL, or nothing when
// the response is the final one.
Result<std::optional<Url>, TransportError> redirect_target(const Url& url, const ResponseHead& head,
                                                           std::size_t followed) {
  if (followed + 1 >= redirect_limit) {
    return fail(TransportError{TransportKind::too_many_redirects,
                               "reached max redirects (" + std::to_string(redirect_limit) + ")",
                               std::nullopt, std::nullopt});
  }
  const auto location = head.value("location");
  if (!location) return std::optional<Url>();
  auto next = parse_url(*location, url);
  if (!next) {
    return fail(TransportError{TransportKind::bad_url, "Bad redirection: " + *location,
                               next.error().text(), std::nullopt});
  }
  switch (head.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: break;
    default: return std::optional<Url>();
  }
  if (!fetchable(*next)) return fail(unknown_scheme(*next));
  return std::optional<Url>(std::move(next).value());
}

// A response with no body, or an empty one, hands its connection back at once.
void discard(ReleaseClient& client, std::unique_ptr<Connection> connection, const BodyPlan& plan) {
  if (plan.empty() && plan.reusable) client.pool()->put(std::move(connection));
}

}  // namespace

ReleaseClient::ReleaseClient(const ReleaseSettings& settings, const TlsSettings& tls)
    : settings_(settings), tls_(&tls), pool_(std::make_shared<ConnectionPool>()) {}

ReleaseClient::~ReleaseClient() = default;

Result<std::unique_ptr<ResponseBody>, std::string> ReleaseClient::get(const std::string& url) {
  auto response = release_get(*this, url);
  if (!response) return fail(response.error().text());
  return std::unique_ptr<ResponseBody>(std::move(response).value());
}

ReleaseResponse::ReleaseResponse(std::string url, ResponseHead head,
                                 std::vector<std::string> redirect_urls,
                                 std::unique_ptr<ResponseBody> body)
    : url_(std::move(url)),
      head_(std::move(head)),
      redirect_urls_(std::move(redirect_urls)),
      body_(std::move(body)) {}

Result<std::size_t, StreamError> ReleaseResponse::read(std::span<std::uint8_t> buffer) {
  return body_->read(buffer);
}

std::unique_ptr<ReleaseClient> make_release_client(const ReleaseSettings& settings) {
  return std::make_unique<ReleaseClient>(settings, tls_settings(settings.root_certificates_pem));
}

Result<std::unique_ptr<ReleaseResponse>, RequestError> release_get(ReleaseClient& client,
                                                                   std::string_view text) {
  const auto deadline = Clock::now() + client.settings().request_timeout;
  std::vector<RequestField> fields{{"accept-encoding", "gzip"}};
  auto parsed = parse_url(text);
  if (!parsed) {
    return fail(RequestError(TransportError{TransportKind::bad_url, std::nullopt,
                                            parsed.error().text(), std::string(text)}));
  }
  const std::string request_url = parsed->href();
  const auto failure = [&](TransportError error) {
    error.url = request_url;
    return RequestError(std::move(error));
  };
  Url url = std::move(parsed).value();
  if (!fetchable(url)) return fail(failure(unknown_scheme(url)));

  std::vector<std::string> redirect_urls;
  for (;;) {
    auto hop = run_hop(client, url, fields, deadline);
    if (!hop) return fail(failure(std::move(hop).error()));
    const BodyPlan plan = plan_body(hop->head);
    if (hop->head.status >= 300 && hop->head.status <= 398) {
      auto next = redirect_target(url, hop->head, redirect_urls.size());
      if (!next) return fail(failure(std::move(next).error()));
      if (*next) {
        discard(client, std::move(hop->connection), plan);
        redirect_urls.push_back(url.href());
        url = std::move(**next);
        std::erase_if(fields, [](const RequestField& field) {
          return equal_ignoring_case(field.first, "content-length") ||
                 equal_ignoring_case(field.first, "cookie") ||
                 equal_ignoring_case(field.first, "authorization");
        });
        continue;
      }
    }
    if (hop->head.status >= 400) {
      return fail(RequestError(StatusFailure{hop->head.status, url.href(), redirect_urls}));
    }
    std::unique_ptr<ResponseBody> body =
        std::make_unique<FramedBody>(std::move(hop->connection), plan, deadline, client.pool());
    if (plan.gzip) body = std::make_unique<GzipBody>(std::move(body));
    return std::make_unique<ReleaseResponse>(url.href(), std::move(hop->head),
                                             std::move(redirect_urls), std::move(body));
  }
}

Result<ReservedBuffer, std::string> read_archive_body(ResponseBody& body) {
  constexpr std::size_t step = 256 * 1024;
  // Address space for the whole cap up front: the buffer never moves, and
  // only the pages that the body fills are ever made usable and touched.
  ReservedBuffer bytes = ReservedBuffer::reserve(max_archive_size);
  if (bytes.capacity() == 0) return fail(std::string(out_of_memory_text));
  std::size_t filled = 0;
  while (filled < max_archive_size) {
    if (filled == bytes.size() && !bytes.resize(std::min(max_archive_size, filled + step)))
      return fail(std::string(out_of_memory_text));
    auto got = body.read({bytes.data() + filled, bytes.size() - filled});
    if (!got) {
      if (got.error().kind == StreamErrorKind::interrupted) continue;
      return fail(std::move(got).error().text);
    }
    if (*got == 0) break;
    filled += *got;
  }
  if (!bytes.resize(filled)) return fail(std::string(out_of_memory_text));
  return bytes;
}

}  // namespace quelby
