#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quelby::test {

/// A fresh folder under the system's temporary folder, removed with its
/// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `relative` (UTF-8) inside the folder, as UTF-8 text.
  std::string operator/(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

/// The path as UTF-8 text, the form the platform layer takes on every system.
std::string utf8_path(const std::filesystem::path& path);

/// The path named by UTF-8 `text` (a std::string would be read in the system's
/// code page on Windows).
std::filesystem::path path_of_utf8(const std::string& text);

/// Writes `content` to `path`, creating parent folders.
void write_text_file(const std::filesystem::path& path, const std::string& content);

/// The whole file as bytes; throws when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

/// A folder's content: relative path ("/" between components) to bytes; a
/// folder is "name/" with no bytes, a symbolic link "@" and its target.
using Tree = std::map<std::string, std::string>;

/// Creates the files, folders and links of `tree` below `root`.
void plant(const std::filesystem::path& root, const Tree& tree);

/// Everything below `root`, which must exist.
Tree tree_of(const std::filesystem::path& root);

}  // namespace quelby::test
