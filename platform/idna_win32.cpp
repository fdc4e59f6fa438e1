#include <windows.h>

#include <string>

#include "platform/idna.h"
#include "platform/win32_text.h"

namespace quelby {
namespace {

// One call of the system's conversion; nothing when it refuses the text.
template <typename Convert>
std::optional<std::wstring> convert(Convert call, const std::wstring& input) {
  const int size = call(0, input.c_str(), static_cast<int>(input.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring output(static_cast<std::size_t>(size), L'\0');
  const int written = call(0, input.c_str(), static_cast<int>(input.size()), output.data(), size);
  if (written <= 0) return std::nullopt;
  output.resize(static_cast<std::size_t>(written));
  return output;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  // The conversion would stop at a NUL and take the rest for another text.
  if (utf8_domain.find('\0') != std::string_view::npos) return std::nullopt;
  if (utf8_domain.empty()) return std::string();
  const std::wstring wide = win32::to_wide(utf8_domain);
  const auto ascii = convert(::IdnToAscii, wide);
  if (!ascii) return std::nullopt;
  // ASCII labels pass the conversion unchecked; an "xn--" label that does not
  // decode is refused, as when it came from a Unicode name.
  if (!convert(::IdnToUnicode, *ascii)) return std::nullopt;
  return win32::to_utf8(*ascii);
}

}  // namespace quelby
