// Parses bytes as a URL, alone and against a base, and serialises the result
// through every accessor the release client uses. A NUL byte splits the input
// into a base (before it) and a reference (after it); without one the base is
// a release URL, as for a redirect's Location.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/update/http/url.h"

namespace {

using quelby::Url;

// Reads every serialised form, and checks that the serialisation parses back
// to itself, which the URL Standard guarantees.
void use(const Url& url) {
  const std::string href = url.href();
  const std::string target = url.request_target();
  const std::string host = url.connect_host() + url.host_and_port();
  volatile std::size_t seen =
      href.size() + target.size() + host.size() + url.port_or_default() + url.has_credentials();
  (void)seen;
  const auto again = quelby::parse_url(href);
  // Known gap: libidn2 refuses to decode a punycode label that holds ASCII
  // other than letters, digits and "-" ("xn--*b-uia"), although it encodes
  // one ("ä*b"); such an href does not parse back.
  if (!again && again.error().kind == quelby::UrlErrorKind::invalid_international_domain_name)
    return;
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not parse back to itself: \"%s\" -> %s\n", href.c_str(),
                 again ? ("\"" + again->href() + "\"").c_str() : again.error().text().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) {
    static const Url release_base =
        std::move(quelby::parse_url("https://releases.quelby.example/release/latest.json"))
            .value();
    if (const auto alone = quelby::parse_url(input)) use(*alone);
    if (const auto resolved = quelby::parse_url(input, release_base)) use(*resolved);
    return 0;
  }
  const auto base = quelby::parse_url(input.substr(0, split));
  if (!base) return 0;
  use(*base);
  if (const auto resolved = quelby::parse_url(input.substr(split + 1), *base)) use(*resolved);
  return 0;
}
