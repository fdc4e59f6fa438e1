#pragma once
// Text helpers shared by every layer: ASCII classes, case and hex digits,
// Unicode white space, and the text form of an IPv6 address.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelby {

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// The value of a hexadecimal digit in either case; -1 for any other byte.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// True when `a` and `b` differ at most in the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

/// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

/// `text` less the white space at both ends; an ill-formed UTF-8 sequence
/// counts as text.
std::string_view trim_white_space(std::string_view text);

/// The address's pieces in lower-case hex without leading zeros, the first
/// longest run of two or more zero pieces written "::" ("2001:db8::1").
std::string format_ipv6(const std::array<std::uint16_t, 8>& pieces);

}  // namespace quelby
