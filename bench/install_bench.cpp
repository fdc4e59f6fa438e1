// Installs one release archive into a folder and prints the time the install
// itself took. Usage: install_bench ARCHIVE GAME_DIR
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>

#include "launcher/install/installer.h"

namespace {

// The whole file in memory, not zeroed first so that each page is touched once.
bool read_file(const char* path, std::unique_ptr<std::uint8_t[]>& bytes, std::size_t& size) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  size = static_cast<std::size_t>(file.tellg());
  bytes.reset(new std::uint8_t[size]);
  file.seekg(0);
  return static_cast<bool>(
      file.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(size)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_bench ARCHIVE GAME_DIR\n");
    return 2;
  }
  std::unique_ptr<std::uint8_t[]> archive;
  std::size_t size = 0;
  if (!read_file(argv[1], archive, size)) {
    std::fprintf(stderr, "install_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const quelby::UpdateOutcome outcome =
      quelby::install_release_archive({archive.get(), size}, argv[2], 1);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!outcome.ok()) {
    std::fprintf(stderr, "install_bench: %s\n", outcome.error().c_str());
    return 1;
  }
  std::printf("install %.4f s\n", took.count());
  return 0;
}
