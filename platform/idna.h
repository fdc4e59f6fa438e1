#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelby {

/// The domain converted to ASCII by UTS 46 ToASCII with non-transitional
/// processing (the options web browsers use for host names); nothing when the
/// conversion refuses it.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

}  // namespace quelby
