/*
 * Builds ZIP bytes for tests in two ways. The record writers turn plain struct fields into
 * little-endian record bytes, and `build_zip` lays out local headers with their data, then the
 * central directory, then an optional ZIP64 end record with its locator, then the
 * end-of-central-directory record. It fills every field correctly first and calls the caller's
 * edit hooks afterwards, so a test changes only the fields it targets. `python_zips` instead
 * writes one Python script, runs it on the host and reads back the archives it produced.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

#include "tests/support/host_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_text.h"

namespace quelby::test {

namespace {

// Lowest byte first, and only `width` bytes are kept: 0x0102 with width 2 gives "\x02\x01", while
// 0x10000 with width 2 gives two zero bytes.
std::string little_endian(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

std::string le16(std::uint64_t value) { return little_endian(value, 2); }
std::string le32(std::uint64_t value) { return little_endian(value, 4); }
std::string le64(std::uint64_t value) { return little_endian(value, 8); }

std::string extra_field(std::uint16_t id, const std::string& data,
                        std::optional<std::uint16_t> size) {
  // An explicit `size` is written in place of the data's length, so the declared size can disagree
  // with the data that follows.
  return le16(id) + le16(size.value_or(static_cast<std::uint16_t>(data.size()))) + data;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t crc32_of(const std::string& text) {
  // A seed of 0 starts a fresh CRC, so the result is the plain CRC-32 of `text` alone.
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

namespace {

// `window_bits` as deflateInit2 takes it: negative for raw DEFLATE, +16 for gzip.
std::string compress(const std::string& text, int window_bits) {
  z_stream stream{};
  // Level 9 and memLevel 8 are fixed, so the same input always compresses to the same bytes.
  if (deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The bound leaves out a wrapper's header and trailer.
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call has to finish the whole stream. The status is checked only after
  // deflateEnd, so the zlib state is freed even when this throws.
  const int status = deflate(&stream, Z_FINISH);
  // total_out trims the oversized buffer down to the bytes actually written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

}  // namespace

std::string deflate_raw(const std::string& text) { return compress(text, -MAX_WBITS); }

std::string gzip_member(const std::string& text) { return compress(text, MAX_WBITS + 16); }

std::string local_header_bytes(const LocalHeader& h) {
  // Version needed is fixed at 20 and the time/date field at zero. The name and extra lengths come
  // from the strings and are cut to 16 bits by le16.
  return "PK\x03\x04" + le16(20) + le16(h.flags) + le16(h.method) + le32(0) + le32(h.crc) +
         le32(h.compressed_size) + le32(h.uncompressed_size) + le16(h.name.size()) +
         le16(h.extra.size()) + h.name + h.extra;
}

std::string directory_header_bytes(const DirectoryHeader& h) {
  // The same fields as the local header, plus the comment length, the disk start, zeroed internal
  // and external attributes, and the local header's offset.
  return "PK\x01\x02" + le16(h.version_made_by) + le16(h.version_needed) + le16(h.flags) +
         le16(h.method) + le32(0) + le32(h.crc) + le32(h.compressed_size) +
         le32(h.uncompressed_size) + le16(h.name.size()) + le16(h.extra.size()) +
         le16(h.comment.size()) + le16(h.disk_start) + le16(0) + le32(0) +
         le32(h.header_offset) + h.name + h.extra + h.comment;
}

std::string end_record_bytes(const EndRecord& r) {
  // A given `comment_length` replaces the comment's real length, so the two can disagree.
  return "PK\x05\x06" + le16(r.disk) + le16(r.directory_disk) + le16(r.entries_on_disk) +
         le16(r.total_entries) + le32(r.directory_size) + le32(r.directory_offset) +
         le16(r.comment_length.value_or(static_cast<std::uint16_t>(r.comment.size()))) +
         r.comment;
}

std::string zip64_end_record_bytes(const Zip64EndRecord& r) {
  // The default size, 44, counts every fixed field after the size field: 2+2+4+4+8+8+8+8.
  return "PK\x06\x06" + le64(r.size.value_or(44 + r.extensible_data.size())) +
         le16(r.version_made_by) + le16(r.version_needed) + le32(r.disk) +
         le32(r.directory_disk) + le64(r.entries_on_disk) + le64(r.total_entries) +
         le64(r.directory_size) + le64(r.directory_offset) + r.extensible_data;
}

std::string zip64_locator_bytes(const Zip64Locator& l) {
  return "PK\x06\x07" + le32(l.record_disk) + le64(l.record_offset) + le32(l.total_disks);
}

// Offsets are positions in `built.bytes`, so they include `layout.prefix`.
BuiltZip build_zip(const std::vector<ZipFile>& files, const ZipLayout& layout) {
  BuiltZip built;
  built.bytes = layout.prefix;
  std::string directory;
  for (const ZipFile& file : files) {
    // The CRC and uncompressed size describe the original content, and the compressed size
    // describes the bytes actually stored.
    const std::string data = file.deflate ? deflate_raw(file.content) : file.content;
    DirectoryHeader central;
    central.name = file.name;
    central.extra = file.central_extra;
    central.flags = file.flags;
    central.method = file.deflate ? 8 : 0;
    central.crc = crc32_of(file.content);
    central.compressed_size = static_cast<std::uint32_t>(data.size());
    central.uncompressed_size = static_cast<std::uint32_t>(file.content.size());
    // Read before the local header is appended, this is where that header starts.
    central.header_offset = static_cast<std::uint32_t>(built.bytes.size());
    LocalHeader local{file.name,        file.local_extra,          file.flags,
                      central.method,   central.crc,               central.compressed_size,
                      central.uncompressed_size};
    built.bytes += local_header_bytes(local) + data;
    // The hook runs after the local header is already written, so its edits reach only the central
    // directory copy.
    if (file.edit_header) file.edit_header(central);
    directory += directory_header_bytes(central);
  }
  built.directory_offset = built.bytes.size();
  built.bytes += directory;
  const std::uint64_t count = files.size();

  EndRecord end;
  // The entry count is cut to 16 bits here; past 65535 entries only the ZIP64 record holds the
  // true count.
  end.entries_on_disk = end.total_entries = static_cast<std::uint16_t>(count);
  end.directory_size = static_cast<std::uint32_t>(directory.size());
  end.directory_offset = static_cast<std::uint32_t>(built.directory_offset);
  if (layout.zip64) {
    Zip64EndRecord record;
    record.entries_on_disk = record.total_entries = count;
    record.directory_size = directory.size();
    record.directory_offset = built.directory_offset;
    Zip64Locator locator;
    // The directory has just been appended, so the ZIP64 end record starts at the current size.
    // This offset is computed before `edit_locator` can change it.
    locator.record_offset = built.bytes.size();
    if (layout.edit_zip64_end) layout.edit_zip64_end(record);
    if (layout.edit_locator) layout.edit_locator(locator);
    built.bytes += zip64_end_record_bytes(record) + zip64_locator_bytes(locator);
    // The classic fields are set to their maximum so a reader has to use the ZIP64 record.
    // `edit_end`, which runs afterwards, can still override them.
    end.entries_on_disk = end.total_entries = 0xFFFF;
    end.directory_size = 0xFFFFFFFF;
    end.directory_offset = 0xFFFFFFFF;
  }
  if (layout.edit_end) layout.edit_end(end);
  built.end_offset = built.bytes.size();
  built.bytes += end_record_bytes(end);
  return built;
}

std::vector<std::string> python_zips(const std::filesystem::path& folder,
                                     const std::vector<std::vector<PythonZipEntry>>& archives,
                                     bool zip64) {
  std::string script =
      "import sys, warnings, zipfile\n"
      "warnings.simplefilter('ignore')\n";
  // Each archive's `with` block has a `pass`, so an empty entry list still yields a valid, empty
  // archive named made-<index>.zip.
  for (std::size_t index = 0; index < archives.size(); ++index) {
    script += "with zipfile.ZipFile(sys.argv[1] + '/made-" + std::to_string(index) +
              ".zip', 'w') as z:\n    pass\n";
    for (const PythonZipEntry& entry : archives[index]) {
      // Names and data go through hex text and bytes.fromhex, so any byte survives the script's
      // quoting. The timestamp is fixed at 2024-01-01.
      script += "    i = zipfile.ZipInfo(bytes.fromhex('" + hex_of(entry.name) +
                "').decode(), (2024, 1, 1, 0, 0, 0))\n";
      script += std::string("    i.compress_type = zipfile.") +
                (entry.stored ? "ZIP_STORED" : "ZIP_DEFLATED") + "\n";
      const std::string data = "bytes.fromhex('" + hex_of(entry.data) + "')";
      // With `zip64`, each entry is written through z.open with force_zip64=True, so it carries
      // ZIP64 fields even when small.
      if (zip64) {
        script += "    with z.open(i, 'w', force_zip64=True) as w:\n";
        script += "        w.write(" + data + ")\n";
      } else {
        script += "    z.writestr(i, " + data + ")\n";
      }
    }
  }
  write_text_file(folder / "make_zips.py", script);
  // The script's output is discarded, and any nonzero exit status throws with the full command.
  const std::string command = "/usr/bin/python3 '" + host_path(folder / "make_zips.py") + "' '" +
                              host_path(folder) + "' >/dev/null 2>&1";
  if (run_host_command(command) != 0) throw std::runtime_error("failed: " + command);
  std::vector<std::string> made;
  // The archives are read back in input order, matching the index in each file name.
  for (std::size_t index = 0; index < archives.size(); ++index)
    made.push_back(read_text_file(folder / ("made-" + std::to_string(index) + ".zip")));
  return made;
}

std::string python_zip(const std::filesystem::path& folder,
                       const std::vector<PythonZipEntry>& entries, bool zip64) {
  return python_zips(folder, {entries}, zip64).at(0);
}

}  // namespace quelby::test
