#include "launcher/update/manifest/manifest_text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "base/utf8.h"
#include "launcher/update/manifest/unicode_tables.h"

namespace quelby {

std::string format_double(double value) {
  // Scientific form without a precision gives the shortest round-trip digits.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  std::string_view text(buffer, ec == std::errc() ? end - buffer : 0);

  std::string result;
  if (!text.empty() && text.front() == '-') {
    result = "-";
    text.remove_prefix(1);
  }
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const auto count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent <= 15) {
    if (count <= exponent + 1)
      result += digits + std::string(exponent + 1 - count, '0') + ".0";
    else
      result += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  } else if (exponent < 0 && exponent >= -5) {
    result += "0." + std::string(-exponent - 1, '0') + digits;
  } else {
    result += digits.substr(0, 1);
    if (count > 1) result += "." + digits.substr(1);
    result += exponent < 0 ? "e-" : "e+";
    result += std::to_string(std::abs(exponent));
  }
  return result;
}

namespace {

void append_hex_escape(std::string& out, char32_t c) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16);
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    const std::string_view character = text.substr(0, step.length);
    text.remove_prefix(step.length);
    switch (const char32_t c = step.code_point) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (is_grapheme_extend(c) || !is_printable(c))
          append_hex_escape(out, c);
        else
          out.append(character);
    }
  }
  out += '"';
  return out;
}

}  // namespace quelby
