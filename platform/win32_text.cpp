#include "platform/win32_text.h"

#include "launcher/utf8.h"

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
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, which excludes overlong
    // forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += static_cast<wchar_t>(replacement);
      ++i;
      continue;
    }
    char32_t c = lead & (0xFF >> (length + 1));
    std::size_t taken = 1;
    // One U+FFFD for the longest valid start of a sequence that breaks off.
    while (taken < length && i + taken < text.size()) {
      const std::uint8_t next = byte(i + taken);
      const bool fits = taken == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      c = (c << 6) | (next & 0x3F);
      ++taken;
    }
    append_utf16(out, taken == length ? c : replacement);
    i += taken;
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
