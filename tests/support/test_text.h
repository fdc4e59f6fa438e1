#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quelby::test {

/// `text` with every `from` replaced by `to`, left to right.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

/// `bytes` as hex text, two characters of `digits` a byte.
inline std::string hex_of(std::span<const std::uint8_t> bytes,
                          const char* digits = "0123456789abcdef") {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

inline std::string hex_of(std::string_view bytes, const char* digits = "0123456789abcdef") {
  return hex_of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, digits);
}

}  // namespace quelby::test
