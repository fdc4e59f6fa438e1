#include "platform/idna.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace quelby {

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  // libidn2 takes NUL-terminated text; a NUL inside would silently cut it.
  if (utf8_domain.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(utf8_domain);
  // Without the "xn--" round trip check, which would refuse labels that
  // UTS 46 accepts, such as "ä*b" or an encoded label of a symbol.
  constexpr int flags = IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, flags);
  const std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  return std::string(output);
}

}  // namespace quelby
