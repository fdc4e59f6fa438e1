#include "launcher/update/url.h"

namespace quelby {

std::string UrlError::text() const {
  switch (kind) {
    case UrlErrorKind::empty_host: return "empty host";
    case UrlErrorKind::invalid_international_domain_name: return "invalid international domain name";
    case UrlErrorKind::invalid_port_number: return "invalid port number";
    case UrlErrorKind::invalid_ipv4_address: return "invalid IPv4 address";
    case UrlErrorKind::invalid_ipv6_address: return "invalid IPv6 address";
    case UrlErrorKind::invalid_domain_character: return "invalid domain character";
    case UrlErrorKind::relative_url_without_base: return "relative URL without a base";
  }
  return {};
}

Result<Url, UrlError> parse_url(std::string_view, const Url&) {
  return fail(UrlError{UrlErrorKind::relative_url_without_base});
}

Result<Url, UrlError> parse_url(std::string_view) {
  return fail(UrlError{UrlErrorKind::relative_url_without_base});
}

}  // namespace quelby
