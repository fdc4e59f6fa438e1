#include "launcher/install/install_path.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelby {

EntryPlace place_entry(std::string_view safe_path, char separator) {
  EntryPlace place;
  std::vector<std::string_view> resolved;  // the folders the path stands in, ".." applied
  bool top_dropped = false;
  std::size_t start = 0;
  while (start < safe_path.size()) {
    std::size_t end = safe_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = safe_path.size();
    const std::string_view component = safe_path.substr(start, end - start);
    const bool leading = start == 0;
    start = end + 1;
    // Repeated and trailing separators make no component; neither does an inner
    // ".", while a leading one stands for the top-level folder.
    if (component.empty() || (component == "." && !leading)) continue;
    if (!top_dropped) {
      top_dropped = true;
      continue;
    }
    if (component == "..") {
      if (resolved.empty()) place.escapes = true;
      else resolved.pop_back();
    } else {
      resolved.push_back(component);
    }
    if (!place.relative.empty()) place.relative += separator;
    place.relative += component;
  }
  place.game_executable = !place.escapes && resolved.size() == 1 && resolved[0] == "quelby.exe";
  return place;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 with `bad` set to
// the length of its longest valid beginning (at least 1) to replace.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  std::size_t good = 1;
  while (length != 0 && good < length && at + good < text.size()) {
    const std::uint8_t next = byte(at + good);
    if (good == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
    ++good;
  }
  if (length != 0 && good == length) return length;
  bad = good;
  return 0;
}

}  // namespace

std::string display_path(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(path, at, bad);
    if (length != 0) {
      shown.append(path.substr(at, length));
      at += length;
    } else {
      shown += "\xEF\xBF\xBD";
      at += bad;
    }
  }
  return shown;
}

std::string describe_file_error(std::string_view target, std::string_view error) {
  std::string text = display_path(target);
  text += ": ";
  text += error;
  return text;
}

}  // namespace quelby
