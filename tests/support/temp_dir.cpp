#include "tests/support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quelby::test {

TempDir::TempDir() {
  // A random name, made with a call that fails when the name is taken, so two
  // test processes never share a folder.
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "quelby-test-%016llx",
                  static_cast<unsigned long long>(random()));
    if (std::filesystem::create_directory(parent / name)) {
      path_ = parent / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + parent.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Through u8string: on Windows a path made from or turned into std::string uses
// the system's code page, not UTF-8.
std::string TempDir::operator/(const std::string& relative) const {
  return utf8_path(path_ / path_of_utf8(relative));
}

std::filesystem::path path_of_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void write_text_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void plant(const std::filesystem::path& root, const Tree& tree) {
  namespace fs = std::filesystem;
  for (const auto& [path, content] : tree) {
    if (path.back() == '/') {
      fs::create_directories(root / path);
    } else if (!content.empty() && content[0] == '@') {
      fs::create_directories((root / path).parent_path());
      fs::create_symlink(content.substr(1), root / path);
    } else {
      write_text_file(root / path, content);
    }
  }
}

Tree tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).generic_string();
    if (item.is_symlink()) tree[relative] = "@" + fs::read_symlink(item.path()).string();
    else if (item.is_directory()) tree[relative + "/"] = "";
    else tree[relative] = read_text_file(item.path());
  }
  return tree;
}

}  // namespace quelby::test
