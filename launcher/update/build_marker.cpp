#include "launcher/update/build_marker.h"

#include <charconv>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace quelby {
namespace {

// The code points with the Unicode White_Space property, as UTF-8.
constexpr std::string_view white_space[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t white_space_prefix(std::string_view text) {
  for (std::string_view space : white_space)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  for (std::string_view space : white_space)
    if (text.ends_with(space)) return space.size();
  return 0;
}

}  // namespace

std::uint64_t parse_build_marker(std::string_view text) {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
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
