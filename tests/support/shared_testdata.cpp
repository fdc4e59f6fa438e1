#include "tests/support/shared_testdata.h"

#include <cstdlib>

namespace quelby::test {

std::optional<std::filesystem::path> shared_testdata() {
  std::filesystem::path folder = QUELBY_SHARED_TESTDATA;
  if (const char* override_folder = std::getenv("QUELBY_SHARED_TESTDATA"))
    folder = override_folder;
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) return std::nullopt;
  return folder;
}

}  // namespace quelby::test
