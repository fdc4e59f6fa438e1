#pragma once

#include <string>
#include <string_view>

namespace quelby {

/// The platform's separator between joined path components.
char path_separator();

/// `name` joined to `base`: one separator between them unless `base` is empty
/// or already ends in a separator (on Windows also a bare drive such as "C:",
/// and the extended-length form "\\?\" is rebuilt part by part).
std::string join_path(std::string_view base, std::string_view name);

}  // namespace quelby
