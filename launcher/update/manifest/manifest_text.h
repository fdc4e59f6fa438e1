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

}  // namespace quelby
