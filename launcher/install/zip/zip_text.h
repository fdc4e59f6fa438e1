#pragma once
// Decoding of entry names and comments as the directory records store them.

#include <cstdint>
#include <span>
#include <string>

namespace quelby::zip {

/// The bytes as UTF-8 text: read as UTF-8 with each ill-formed sequence
/// replaced by U+FFFD when `utf8` is set, else as code page 437. Never fails.
std::string decode_entry_text(std::span<const std::uint8_t> bytes, bool utf8);

}  // namespace quelby::zip
