#pragma once
// URLs as web browsers read them: the WHATWG URL Standard's basic URL parser
// and serializer. The release client requests only "http" and "https" URLs,
// but any scheme parses, so that a redirect elsewhere is recognised and
// refused by its caller rather than misread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelby {

/// Why a text is not a URL. Only these cases fail; every other oddity the
/// standard notes is a validation error that parsing survives.
enum class UrlErrorKind {
  empty_host,                         // a scheme that needs a host has none
  invalid_international_domain_name,  // domain-to-ASCII (IDNA) refused the host
  invalid_port_number,                // not all digits, or above 65535
  invalid_ipv4_address,               // a host ending in a number that is no IPv4 address
  invalid_ipv6_address,               // malformed text between "[" and "]"
  invalid_domain_character,           // a forbidden code point in the host
  relative_url_without_base,          // no scheme, and no base to resolve against
};

struct UrlError {
  UrlErrorKind kind = UrlErrorKind::empty_host;

  /// The error's fixed text, e.g. "invalid port number".
  std::string text() const;
};

enum class HostKind {
  none,    // no host at all ("mailto:x", a path-only non-special URL)
  empty,   // an empty host ("file:///x")
  domain,  // a domain, ASCII lower case after IDNA
  ipv4,    // serialised as four decimal numbers
  ipv6,    // serialised compressed, inside "[" and "]"
  opaque,  // the host of a non-special scheme, percent-encoded as written
};

/// A parsed URL; every text field is already in its serialised form
/// (percent-encoded, lower-case scheme and host).
struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded, as in href()
  std::string password;  // percent-encoded, as in href()
  HostKind host_kind = HostKind::none;
  std::string host;      // as in href(): "example.com", "10.0.0.1", "[::1]"
  std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
  std::string path;      // "/a/b" for hierarchical paths; the opaque path otherwise
  bool opaque_path = false;  // "mailto:x", "data:..."
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"; never sent to a server

  /// The whole URL serialised, fragment included.
  std::string href() const;

  /// The port given, else the scheme's default (80, 443, 21); 0 when neither.
  std::uint16_t port_or_default() const;

  /// The host as a name lookup or a TLS server name takes it: an IPv6 address
  /// without its brackets, anything else as in href().
  std::string connect_host() const;

  /// The path, then "?" and the query when the query is not empty: what follows
  /// "GET " in a request line.
  std::string request_target() const;

  /// The host, then ":" and the port when one is kept (not the scheme's default).
  std::string host_and_port() const;

  /// True when the URL carries a user name or a password.
  bool has_credentials() const { return !username.empty() || !password.empty(); }
};

/// The parsed URL; a relative reference fails with relative_url_without_base.
Result<Url, UrlError> parse_url(std::string_view input);

/// `input` resolved against `base` (relative references allowed); the error
/// when it cannot be resolved.
Result<Url, UrlError> parse_url(std::string_view input, const Url& base);

}  // namespace quelby
