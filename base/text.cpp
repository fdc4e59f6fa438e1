#include "base/text.h"

#include "base/utf8.h"

namespace quelby {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = next_utf8(text.substr(at));
    if (!step.valid || !is_white_space(step.code_point)) {
      if (begin == text.size()) begin = at;
      end = at + step.length;
    }
    at += step.length;
  }
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::string format_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  std::size_t compress = pieces.size();
  std::size_t best = 1;
  for (std::size_t i = 0; i < pieces.size();) {
    std::size_t run = 0;
    while (i + run < pieces.size() && pieces[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == compress) {
      out += "::";
      i += best - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (pieces[i] >> shift) & 0xF;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out += hex[digit];
    }
  }
  return out;
}

}  // namespace quelby
