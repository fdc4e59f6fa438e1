// Reads every entry of a release archive held in memory: the reader's own
// open_release_archive + read_entry_to_end, next to bare zlib inflate (and
// libdeflate when built with it) of the same entries into buffers sized in
// advance, so the reader's overhead shows. Prints medians; fails on nothing
// but a wrong read.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef QUELBY_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "launcher/install/zip/zip_archive.h"

namespace {

using Clock = std::chrono::steady_clock;
using quelby::OpenedEntry;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The reader as the installer drives it: one buffer reused for every entry.
double run_reader(std::span<const std::uint8_t> data, std::uint64_t& total) {
  const auto start = Clock::now();
  auto archive = quelby::open_release_archive(data);
  if (!archive) throw std::runtime_error(archive.error().text());
  std::vector<std::uint8_t> buffer;
  total = 0;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto opened = quelby::open_entry(*archive, i);
    if (!opened) throw std::runtime_error(opened.error().text());
    buffer.clear();
    auto read = quelby::read_entry_to_end(*opened, buffer);
    if (!read) throw std::runtime_error(opened->name() + ": " + read.error());
    total += *read;
  }
  return seconds_since(start);
}

// Bare inflate of the same entries into a buffer of the declared size, with
// the CRC-32, and nothing else.
double run_zlib(const std::vector<OpenedEntry>& entries) {
  std::vector<std::uint8_t> buffer;
  const auto start = Clock::now();
  for (const OpenedEntry& entry : entries) {
    buffer.resize(entry.entry().uncompressed_size);
    uLong crc = crc32_z(0, nullptr, 0);
    if (entry.entry().method == 0) {
      crc = crc32_z(crc, entry.data().data(), entry.data().size());
    } else {
      z_stream stream{};
      inflateInit2(&stream, -MAX_WBITS);
      stream.next_in = const_cast<Bytef*>(entry.data().data());
      stream.avail_in = static_cast<uInt>(entry.data().size());
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      if (inflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib failed");
      inflateEnd(&stream);
      crc = crc32_z(crc, buffer.data(), buffer.size());
    }
    if (static_cast<std::uint32_t>(crc) != entry.entry().crc32) throw std::runtime_error("crc");
  }
  return seconds_since(start);
}

#ifdef QUELBY_BENCH_LIBDEFLATE
double run_libdeflate(const std::vector<OpenedEntry>& entries) {
  std::vector<std::uint8_t> buffer;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  const auto start = Clock::now();
  for (const OpenedEntry& entry : entries) {
    buffer.resize(entry.entry().uncompressed_size);
    std::uint32_t crc;
    if (entry.entry().method == 0) {
      crc = libdeflate_crc32(0, entry.data().data(), entry.data().size());
    } else {
      if (libdeflate_deflate_decompress(decompressor, entry.data().data(), entry.data().size(),
                                        buffer.data(), buffer.size(), nullptr) != LIBDEFLATE_SUCCESS)
        throw std::runtime_error("libdeflate failed");
      crc = libdeflate_crc32(0, buffer.data(), buffer.size());
    }
    if (crc != entry.entry().crc32) throw std::runtime_error("crc");
  }
  const double seconds = seconds_since(start);
  libdeflate_free_decompressor(decompressor);
  return seconds;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zip_bench ARCHIVE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  const std::span<const std::uint8_t> data(bytes);
  try {
    auto archive = quelby::open_release_archive(data);
    if (!archive) throw std::runtime_error(archive.error().text());
    std::vector<OpenedEntry> entries;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      auto opened = quelby::open_entry(*archive, i);
      if (!opened) throw std::runtime_error(opened.error().text());
      entries.push_back(*opened);
    }
    std::vector<double> reader, zlib, libdeflate;
    std::uint64_t total = 0;
    for (int run = 0; run < runs; ++run) {
      reader.push_back(run_reader(data, total));
      zlib.push_back(run_zlib(entries));
#ifdef QUELBY_BENCH_LIBDEFLATE
      libdeflate.push_back(run_libdeflate(entries));
#endif
    }
    const double megabytes = total / 1e6;
    std::printf("%zu entries, %.1f MB unpacked from %.1f MB, median of %d runs\n",
                entries.size(), megabytes, bytes.size() / 1e6, runs);
    std::printf("%-44s %8s %10s\n", "", "s", "MB/s");
    const auto row = [&](const char* what, const std::vector<double>& seconds) {
      const double s = median(seconds);
      std::printf("%-44s %8.3f %10.1f\n", what, s, megabytes / s);
    };
    row("open_release_archive + read_entry_to_end", reader);
    row("zlib inflate + crc32, sized buffers", zlib);
    if (!libdeflate.empty()) row("libdeflate decompress + crc32, sized buffers", libdeflate);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zip_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
