#pragma once

#include <string>

namespace quelby::test {

/// `text` with every `from` replaced by `to`, left to right.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace quelby::test
