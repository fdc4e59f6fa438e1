#pragma once

#include <filesystem>
#include <optional>

namespace quelby::test {

/// The shared test suites folder (holding ed25519/ and json/), when it is
/// beside the clone. Tests that need it call GTEST_SKIP() without it.
std::optional<std::filesystem::path> shared_testdata();

}  // namespace quelby::test

/// Skips the current test, saying why, when the shared suites are absent.
#define QUELBY_REQUIRE_SHARED_TESTDATA(var)                                              \
  const auto var##_found = ::quelby::test::shared_testdata();                            \
  if (!var##_found) GTEST_SKIP() << "shared test suites not found beside the clone; skipped"; \
  const std::filesystem::path& var = *var##_found
