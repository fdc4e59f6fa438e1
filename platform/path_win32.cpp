#include <string>
#include <vector>

#include "base/text.h"
#include "platform/path.h"

namespace quelby {
namespace {

constexpr std::string_view extended_prefix = "\\\\?\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_bare_drive(std::string_view base) {
  if (base.size() != 2 || base[1] != ':') return false;
  return is_ascii_letter(base[0]);
}

// Splits at the given separators, dropping the empty parts.
std::vector<std::string_view> split(std::string_view text, bool slash_too) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !(text[i] == '\\' || (slash_too && text[i] == '/'))) continue;
    if (i > start) parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// The part of an extended-length path that names its volume: "\\?\C:",
// "\\?\UNC\server\share" or "\\?\name"; ".." never climbs above it.
std::size_t volume_length(std::string_view path) {
  std::size_t end = extended_prefix.size();
  const auto next_part_end = [&](std::size_t from) {
    const std::size_t slash = path.find('\\', from);
    return slash == std::string_view::npos ? path.size() : slash;
  };
  end = next_part_end(end);
  if (path.substr(extended_prefix.size(), end - extended_prefix.size()) == "UNC") {
    if (end < path.size()) end = next_part_end(end + 1);  // server
    if (end < path.size()) end = next_part_end(end + 1);  // share
  }
  return end;
}

// The extended-length form is passed to the system unparsed, so the join itself
// must resolve "." and ".." and may use "\" only.
std::string join_extended(std::string_view base, std::string_view name) {
  const std::size_t volume = volume_length(base);
  std::vector<std::string_view> parts;
  const auto add = [&](std::string_view part) {
    if (part == ".") return;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      return;
    }
    parts.push_back(part);
  };
  for (std::string_view part : split(base.substr(volume), false)) add(part);
  if (!name.empty() && is_separator(name.front())) parts.clear();
  for (std::string_view part : split(name, true)) add(part);
  const bool rooted = volume < base.size() || (!name.empty() && is_separator(name.front()));
  std::string joined(base.substr(0, volume));
  if (parts.empty() && rooted) joined += '\\';
  for (std::string_view part : parts) {
    joined += '\\';
    joined += part;
  }
  return joined;
}

}  // namespace

char path_separator() { return '\\'; }

std::string join_path(std::string_view base, std::string_view name) {
  if (base.starts_with(extended_prefix)) return join_extended(base, name);
  std::string joined(base);
  if (!base.empty() && !is_separator(base.back()) && !is_bare_drive(base)) joined += '\\';
  joined += name;
  return joined;
}

}  // namespace quelby
