#pragma once

#include <string>
#include <string_view>

namespace quelby {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
/// values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace quelby
