#pragma once
// How the manifest reader writes values into its error texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace quelby {

/// The shortest digits that read back as `value`: plain for decimal exponents
/// -5 to 15 ("1000.0", "0.00001"), else scientific ("1e+16", "1e-6"). Never
/// fails; `value` must be finite.
std::string format_double(double value);

/// `text` (valid UTF-8) in double quotes, with quotes, backslashes, control,
/// unprintable and combining characters escaped. Never fails.
std::string debug_quoted(std::string_view text);

/// The length of the longest prefix of `bytes` that is well-formed UTF-8:
/// bytes.size() when all of it is, else the offset where the first bad
/// sequence begins.
std::size_t utf8_valid_up_to(std::string_view bytes);

}  // namespace quelby
