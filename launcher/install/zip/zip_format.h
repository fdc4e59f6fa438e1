#pragma once
// The record layouts and the signature and bounds checks over the archive
// bytes, shared by the opening, the directory walk and the entries; fields are
// read with base/little_endian.h.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace quelby::zip {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t end_signature[4] = {0x50, 0x4B, 0x05, 0x06};
inline constexpr std::uint8_t zip64_locator_signature[4] = {0x50, 0x4B, 0x06, 0x07};
inline constexpr std::uint8_t zip64_end_signature[4] = {0x50, 0x4B, 0x06, 0x06};
inline constexpr std::uint8_t directory_signature[4] = {0x50, 0x4B, 0x01, 0x02};
inline constexpr std::uint8_t local_signature[4] = {0x50, 0x4B, 0x03, 0x04};

inline constexpr std::uint64_t end_record_size = 22;
inline constexpr std::uint64_t zip64_locator_size = 20;
inline constexpr std::uint64_t zip64_end_record_size = 56;
inline constexpr std::uint64_t directory_header_size = 46;
inline constexpr std::uint64_t local_header_size = 30;

/// True when the four bytes at `at` (which must lie within `data`) are `signature`.
inline bool has_signature(Bytes data, std::uint64_t at, const std::uint8_t (&signature)[4]) {
  return data[at] == signature[0] && data[at + 1] == signature[1] &&
         data[at + 2] == signature[2] && data[at + 3] == signature[3];
}

/// True when `count` bytes starting at `at` lie within `data`.
inline bool fits(Bytes data, std::uint64_t at, std::uint64_t count) {
  return at <= data.size() && data.size() - at >= count;
}

/// True when a + b passes 2^64 - 1; `sum` is a + b modulo 2^64 either way.
inline bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  sum = a + b;
  return sum < a;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace quelby::zip
