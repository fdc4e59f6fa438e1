#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelby {

/// The code point that starts a UTF-8 text and the bytes it takes.
struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when the sequence is ill-formed
  std::size_t length = 0;   // at least 1; for an ill-formed sequence, its longest valid start
  bool valid = false;
};

/// Reads the sequence at the start of `text` (not empty). An ill-formed
/// sequence (overlong, surrogate, above U+10FFFF, broken off) counts as one
/// U+FFFD spanning its longest valid start, so the bytes after it are read afresh.
Utf8Step next_utf8(std::string_view text);

/// The length of the longest prefix of `bytes` that is well-formed UTF-8:
/// bytes.size() when all of it is, else the offset where the first bad
/// sequence begins.
std::size_t utf8_valid_up_to(std::string_view bytes);

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// `text` with each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

/// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace quelby
