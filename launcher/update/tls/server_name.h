#pragma once

#include <string_view>

namespace quelby::tls {

/// True when `host` can be sent as a server name: ASCII labels of letters,
/// digits, "-" and "_" (no "-" at either end of a label), 1 to 63 characters
/// each, at most 253 in all, with one optional final ".".
bool is_dns_name(std::string_view host);

}  // namespace quelby::tls
