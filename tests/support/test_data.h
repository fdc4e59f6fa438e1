#pragma once

#include <filesystem>
#include <string_view>

namespace quelby::test {

/// A file or folder below the project's tests/data. The tests that read one
/// fail when it is missing; they never skip.
std::filesystem::path test_data(std::string_view relative);

}  // namespace quelby::test
