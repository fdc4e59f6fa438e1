#include "platform/win32_text.h"

#include "base/utf8.h"

#include <cstdint>

namespace quelby::win32 {
namespace {

constexpr char32_t replacement = 0xFFFD;

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<wchar_t>(0xD800 + (c >> 10));
  out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
}

// The UTF-16 text as code points, an unpaired surrogate given as `bad`.
template <typename Sink>
bool each_code_point(std::wstring_view text, Sink sink) {
  bool clean = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<std::uint16_t>(text[i]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
      const char32_t next = static_cast<std::uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next < 0xE000) {
        sink(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) {
      clean = false;
      sink(replacement);
      continue;
    }
    sink(unit);
  }
  return clean;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    append_utf16(out, step.code_point);
    text.remove_prefix(step.length);
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  each_code_point(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::optional<std::string> to_utf8_strict(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  if (!each_code_point(text, [&](char32_t c) { append_utf8(out, c); })) return std::nullopt;
  return out;
}

}  // namespace quelby::win32
