#pragma once
// Unsigned little-endian numbers as file formats store them. Callers check
// that the bytes are there; these only assemble them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelby {

inline std::uint16_t load_le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t load_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(load_le16(bytes, at)) |
         (static_cast<std::uint32_t>(load_le16(bytes, at + 2)) << 16);
}

inline std::uint64_t load_le64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint64_t>(load_le32(bytes, at)) |
         (static_cast<std::uint64_t>(load_le32(bytes, at + 4)) << 32);
}

}  // namespace quelby
