/*
 * Builds the report texts for request failures: a fixed text for each transport kind, a transport
 * failure's text from its URL, kind, detail and cause joined by ": ", and a request failure's text
 * that either uses its transport failure or names the final URL, the status and where it was
 * redirected from.
 */
#include "launcher/update/http/http_error.h"

namespace quelby {

const char* transport_kind_text(TransportKind kind) {
  switch (kind) {
    case TransportKind::dns_failed: return "Dns Failed";
    case TransportKind::network_error: return "Network Error";
    case TransportKind::connection_failed: return "Connection Failed";
    case TransportKind::bad_status: return "Bad Status";
    case TransportKind::bad_header: return "Bad Header";
    case TransportKind::too_many_redirects: return "Too Many Redirects";
    case TransportKind::bad_url: return "Bad URL";
    case TransportKind::unknown_scheme: return "Unknown Scheme";
  }
  // Reached only for a value outside the listed kinds, such as one made by a cast.
  return "Network Error";
}

std::string TransportError::text() const {
  std::string text;
  // With url "u", detail "d" and cause "c", a network error reads "u: Network Error: d: c".
  if (url) text += *url + ": ";
  text += transport_kind_text(kind);
  if (detail) text += ": " + *detail;
  if (cause) text += ": " + *cause;
  return text;
}

TransportError network_error(std::string cause) {
  return {TransportKind::network_error, std::nullopt, std::move(cause), std::nullopt};
}

std::string RequestError::text() const {
  if (const auto* transport = transport_failure()) return transport->text();
  // Not a transport failure, so the variant holds a StatusFailure.
  const auto& failure = std::get<StatusFailure>(failure_);
  std::string text = failure.url + ": status code " + std::to_string(failure.status);
  if (!failure.redirect_urls.empty()) {
    // The first redirect URL is the request's own, giving for example "b: status code 404
    // (redirected from a)".
    text += " (redirected from " + failure.redirect_urls.front() + ")";
  }
  return text;
}

}  // namespace quelby
