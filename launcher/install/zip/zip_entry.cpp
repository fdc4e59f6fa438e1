// Opening and reading one entry, and the safe relative path of its name.

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUELBY_FOLDED_CRC 1
#endif

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "base/little_endian.h"
#include "base/text.h"
#include "launcher/install/zip/zip_archive.h"
#include "launcher/install/zip/zip_format.h"

namespace quelby {

using namespace zip;

namespace {

constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

// The position of the entry's data, from the local header's own lengths.
Result<std::uint64_t, ArchiveError> locate_data(Bytes data, std::uint64_t header_offset) {
  if (!fits(data, header_offset, local_header_size)) return fail(ArchiveError::read_failure());
  if (!has_signature(data, header_offset, local_signature))
    return fail(ArchiveError::invalid("Invalid local file header"));
  return header_offset + local_header_size + load_le16(data, header_offset + 26) +
         load_le16(data, header_offset + 28);
}

}  // namespace

Result<OpenedEntry, ArchiveError> open_entry(ZipArchive& archive, std::size_t index) {
  if (index >= archive.entry_count()) return fail(ArchiveError::entry_not_found());
  ArchiveEntry& entry = archive.entry(index);
  if (entry.encrypted) return fail(ArchiveError::unsupported("Password required to decrypt file"));
  const Bytes data = archive.data();
  if (!entry.data_start) {
    auto start = locate_data(data, entry.header_offset);
    if (!start) return fail(std::move(start).error());
    entry.data_start = *start;
  }
  if (entry.method != method_stored && entry.method != method_deflated)
    return fail(ArchiveError::unsupported("Compression method not supported"));
  if (entry.aes) return fail(ArchiveError::wrong_password());
  // Data that run past the end of the archive are cut short there.
  const std::uint64_t start = std::min<std::uint64_t>(*entry.data_start, data.size());
  const std::uint64_t length = std::min<std::uint64_t>(entry.compressed_size, data.size() - start);
  return OpenedEntry(entry, data.subspan(start, length));
}

namespace {

// Data are inflated and checked in steps small enough to stay in the cache
// between being written and being summed.
constexpr std::size_t step_size = 256 * 1024;

#ifdef QUELBY_FOLDED_CRC
// The carry-less product of `x` with the two folding constants, added to `next`:
// moves 128 bits of the remainder forward by the constants' distance.
__attribute__((target("pclmul"))) __m128i fold(__m128i x, __m128i constants, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                                     _mm_clmulepi64_si128(x, constants, 0x11)),
                       next);
}

__m128i load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The CRC-32 of at least 64 bytes: four lanes fold 64 bytes at a time, then
// one lane 16 at a time; zlib finishes the last 16 folded bytes and the tail.
__attribute__((target("pclmul"))) uLong crc32_folded(uLong crc, const std::uint8_t* data,
                                                     std::size_t size) {
  // x^(4*128+32) and x^(4*128-32), then x^(128+32) and x^(128-32), modulo the
  // bit-reflected polynomial.
  const __m128i by_four = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by_one = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; data += 64, size -= 64) {
    x0 = fold(x0, by_four, load(data));
    x1 = fold(x1, by_four, load(data + 16));
    x2 = fold(x2, by_four, load(data + 32));
    x3 = fold(x3, by_four, load(data + 48));
  }
  x0 = fold(fold(fold(x0, by_one, x1), by_one, x2), by_one, x3);
  for (; size >= 16; data += 16, size -= 16) x0 = fold(x0, by_one, load(data));
  std::uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x0);
  // The folded bytes stand for everything before them with a zero register.
  return crc32_z(crc32_z(0xFFFFFFFFul, rest, sizeof rest), data, size);
}
#endif

// The CRC-32 of `data` added to `crc`.
uLong crc32_of(uLong crc, const std::uint8_t* data, std::size_t size) {
#ifdef QUELBY_FOLDED_CRC
  static const bool has_clmul = __builtin_cpu_supports("pclmul");
  if (has_clmul && size >= 64) return crc32_folded(crc, data, size);
#endif
  return crc32_z(crc, data, size);
}

// Appends the stored data to `buffer`, summing each step while it is cached.
Result<std::uint64_t, std::string> copy_into(Bytes input, std::vector<std::uint8_t>& buffer,
                                              uLong& crc) {
  try {
    buffer.reserve(buffer.size() + input.size());
  } catch (const std::bad_alloc&) {
    return fail(std::string(out_of_memory_text));
  }
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t step = std::min(input.size() - done, step_size);
    const std::size_t at = buffer.size();
    buffer.insert(buffer.end(), input.begin() + done, input.begin() + done + step);
    crc = crc32_of(crc, buffer.data() + at, step);
    done += step;
  }
  return static_cast<std::uint64_t>(input.size());
}

// Inflates the raw DEFLATE stream in `input` onto the end of `buffer`; the
// CRC-32 of what was added is accumulated in `crc`.
Result<std::uint64_t, std::string> inflate_into(Bytes input, std::vector<std::uint8_t>& buffer,
                                                 uLong& crc) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail(std::string(out_of_memory_text));
  const std::size_t base = buffer.size();
  // Inflated data are rarely much shorter than their stream, so a small entry
  // starts with a step of about its own size rather than a whole one.
  std::size_t room = std::clamp<std::size_t>(input.size() * 2, 4096, step_size);
  std::size_t written = 0;
  std::size_t consumed = 0;
  std::string error;
  for (;;) {
    // Growth is geometric (the vector's own); only the step about to be
    // overwritten is filled.
    try {
      buffer.resize(base + written + room);
    } catch (const std::bad_alloc&) {
      error = out_of_memory_text;
      break;
    }
    constexpr std::size_t in_limit = std::numeric_limits<uInt>::max();
    const std::size_t in_step = std::min(input.size() - consumed, in_limit);
    stream.next_in = const_cast<Bytef*>(input.data() + consumed);
    stream.avail_in = static_cast<uInt>(in_step);
    stream.next_out = buffer.data() + base + written;
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    crc = crc32_of(crc, buffer.data() + base + written, produced);
    written += produced;
    consumed += in_step - stream.avail_in;
    if (status == Z_STREAM_END) break;
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
      error = "corrupt deflate stream";
      break;
    }
    if (status == Z_MEM_ERROR) {
      error = out_of_memory_text;
      break;
    }
    // Z_OK or Z_BUF_ERROR: stuck only when every input byte is in and the
    // output had room, so the stream ends before its final block.
    if (consumed == input.size() && stream.avail_out != 0) {
      error = "incomplete deflate stream";
      break;
    }
    room = step_size;
  }
  inflateEnd(&stream);
  buffer.resize(base + written);
  if (!error.empty()) return fail(std::move(error));
  return static_cast<std::uint64_t>(written);
}

}  // namespace

Result<std::uint64_t, std::string> read_entry_to_end(const OpenedEntry& opened,
                                                     std::vector<std::uint8_t>& buffer) {
  const Bytes input = opened.data();
  const ArchiveEntry& entry = opened.entry();
  uLong crc = crc32_z(0, nullptr, 0);
  auto appended = entry.method == method_stored
                      ? copy_into(input, buffer, crc)
                      : inflate_into(input, buffer, crc);
  if (!appended) return appended;
  if (static_cast<std::uint32_t>(crc) != entry.crc32) return fail(std::string("Invalid checksum"));
  return appended;
}

namespace {

// The declared size is a hint for one call of the whole-buffer decoder, trusted
// no further than DEFLATE can expand (1,032 to 1) and a cap; 0 when unusable.
std::uint64_t one_call_size(const ArchiveEntry& entry, std::uint64_t compressed) {
  constexpr std::uint64_t max_expansion = 1032;
  constexpr std::uint64_t cap = std::uint64_t(1) << 30;
  const std::uint64_t declared = entry.uncompressed_size;
  if (entry.method != method_deflated || entry.encrypted || declared == 0 || declared > cap ||
      declared / max_expansion > compressed)
    return 0;
  return declared;
}

}  // namespace

EntryBuffer::EntryBuffer(const ZipArchive& archive) {
  std::uint64_t largest = 0;
  for (std::size_t index = 0; index < archive.entry_count(); ++index) {
    const ArchiveEntry& entry = archive.entry(index);
    largest = std::max(largest, one_call_size(entry, entry.compressed_size));
  }
  if (largest == 0) return;
  // Without these, every entry is read step by step, which decides the same.
  region_ = ReservedBuffer::reserve(static_cast<std::size_t>(largest));
  decompressor_ = libdeflate_alloc_decompressor();
}

EntryBuffer::~EntryBuffer() {
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

Result<std::span<const std::uint8_t>, std::string> read_entry(const OpenedEntry& opened,
                                                              EntryBuffer& buffer) {
  const Bytes input = opened.data();
  const ArchiveEntry& entry = opened.entry();
  const uLong empty_crc = crc32_z(0, nullptr, 0);
  if (entry.method == method_stored) {
    // Checked where it lies; nothing is copied.
    if (static_cast<std::uint32_t>(crc32_of(empty_crc, input.data(), input.size())) != entry.crc32)
      return fail(std::string("Invalid checksum"));
    return input;
  }
  const std::uint64_t size = one_call_size(entry, input.size());
  if (size != 0 && buffer.decompressor_ != nullptr &&
      buffer.region_.resize(static_cast<std::size_t>(size))) {
    std::size_t consumed = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(buffer.decompressor_, input.data(), input.size(),
                                         buffer.region_.data(), buffer.region_.size(), &consumed,
                                         &produced);
    if (result == LIBDEFLATE_SUCCESS && produced == size &&
        static_cast<std::uint32_t>(crc32_of(empty_crc, buffer.region_.data(), produced)) ==
            entry.crc32)
      return buffer.region_.bytes();
  }
  // Bad data, a size that was not the declared one, a wrong checksum or no
  // region: the entry is read again from its start, step by step, and that
  // read decides the outcome and its text.
  buffer.stepwise_.clear();
  if (auto read = read_entry_to_end(opened, buffer.stepwise_); !read) return fail(read.error());
  return std::span<const std::uint8_t>(buffer.stepwise_);
}

std::optional<std::string> safe_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (!name.empty() && is_separator(name[0])) return std::nullopt;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
  std::int64_t depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return std::string(name);
}

}  // namespace quelby
