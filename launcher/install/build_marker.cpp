#include "launcher/install/build_marker.h"

#include <charconv>
#include <span>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace quelby {

std::uint64_t parse_build_marker(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !is_ascii_digit(text.front())) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::uint64_t read_installed_build(const std::string& game_dir) {
  auto text = read_file(join_path(game_dir, build_marker_name));
  if (!text || !is_valid_utf8(*text)) return 0;
  return parse_build_marker(*text);
}

Result<void, SystemError> write_build_marker(const std::string& game_dir, std::uint64_t build) {
  const std::string digits = std::to_string(build);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(digits.data()),
                                            digits.size());
  return write_file(join_path(game_dir, build_marker_name), bytes);
}

}  // namespace quelby
