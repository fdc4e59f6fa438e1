#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quelby::test {

// Tests that make their inputs with the host's tools (zip, python3, sha256sum)
// run them through these, so that the same tests run on Linux and, built for
// Windows, under Wine, where the tools are still the Linux ones.

/// Whether the test runs under Wine, whose system calls now and then follow
/// older rules than Windows does.
bool running_under_wine();

/// The path as the host's shell names it: unchanged on POSIX; under Wine the
/// Unix path of the Windows path.
std::string host_path(const std::filesystem::path& path);

/// Runs the POSIX shell line and gives its exit status; -1 when no host shell
/// can be reached (Windows outside Wine).
int run_host_command(const std::string& command);

/// The shell line's standard output; nothing when it exits non-zero or cannot run.
std::optional<std::string> host_command_output(const std::string& command);

}  // namespace quelby::test
