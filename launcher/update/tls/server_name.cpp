#include "launcher/update/tls/server_name.h"

#include "base/text.h"

namespace quelby::tls {

bool is_dns_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      const std::string_view label = host.substr(label_start, i - label_start);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
      }
      label_start = i + 1;
      continue;
    }
    const char c = host[i];
    const bool allowed = is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace quelby::tls
