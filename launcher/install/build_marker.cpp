#include "launcher/install/build_marker.h"

#include <charconv>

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

}  // namespace quelby
