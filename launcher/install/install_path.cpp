#include "launcher/install/install_path.h"

#include <cstddef>
#include <vector>

#include "base/utf8.h"
#include "launcher/install/installer.h"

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
  place.game_executable = !place.escapes && resolved.size() == 1 && resolved[0] == game_executable_name;
  return place;
}

std::string describe_file_error(std::string_view target, std::string_view error) {
  std::string text = to_valid_utf8(target);
  text += ": ";
  text += error;
  return text;
}

}  // namespace quelby
