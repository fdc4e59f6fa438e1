#pragma once
// The failures of a release request and the one place their texts are made.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quelby {

/// The kind of a transport failure; each has a fixed text.
enum class TransportKind {
  dns_failed,
  network_error,
  connection_failed,
  bad_status,
  bad_header,
  too_many_redirects,
  bad_url,
  unknown_scheme,
};

/// The fixed text of `kind`, such as "Network Error".
const char* transport_kind_text(TransportKind kind);

/// A request that failed on its way: kind, optional detail, the request's URL
/// (absent while the failure travels up, and in a nested cause) and the
/// optional cause's text.
struct TransportError {
  TransportKind kind = TransportKind::network_error;
  std::optional<std::string> detail;
  std::optional<std::string> cause;
  std::optional<std::string> url;

  /// URL, kind, detail and cause, each after ": ".
  std::string text() const;
};

/// A "Network Error" with `cause` and no detail.
TransportError network_error(std::string cause);

/// A final response with a status of 400 or above.
struct StatusFailure {
  int status = 0;
  std::string url;                         // the final URL
  std::vector<std::string> redirect_urls;  // oldest first; the request's own URL leads
};

/// The failure of `release_get`: a status failure or a transport failure.
class RequestError {
 public:
  RequestError(StatusFailure failure) : failure_(std::move(failure)) {}
  RequestError(TransportError failure) : failure_(std::move(failure)) {}

  const TransportError* transport_failure() const { return std::get_if<TransportError>(&failure_); }

  /// The text the update pass reports.
  std::string text() const;

 private:
  std::variant<StatusFailure, TransportError> failure_;
};

}  // namespace quelby
