#include "tests/support/test_data.h"

namespace quelby::test {

std::filesystem::path test_data(std::string_view relative) {
  return std::filesystem::path(QUELBY_TEST_DATA) / std::filesystem::path(relative);
}

}  // namespace quelby::test
