#pragma once
// ZIP files for tests: byte-level records for archives no real tool would
// write, each record's fields plain values a test may set to anything; and
// whole archives written by a real tool, Python's zipfile module.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelby::test {

/// Little-endian field bytes, to splice into record text.
std::string le16(std::uint64_t value);
std::string le32(std::uint64_t value);
std::string le64(std::uint64_t value);

/// One extra field: ID, data size (the data's length unless given) and data.
std::string extra_field(std::uint16_t id, const std::string& data,
                        std::optional<std::uint16_t> size = std::nullopt);

/// The archive text as the byte span the reader takes.
std::span<const std::uint8_t> bytes_of(const std::string& text);

/// CRC-32 (as in ZIP) of `text`.
std::uint32_t crc32_of(const std::string& text);

/// Raw DEFLATE (no wrapper) of `text`, as ZIP stores method 8.
std::string deflate_raw(const std::string& text);

/// One gzip member of `text`, as a server sends a gzip-encoded body.
std::string gzip_member(const std::string& text);

struct LocalHeader {
  std::string name;
  std::string extra;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
};

struct DirectoryHeader {
  std::string name;
  std::string extra;
  std::string comment;
  std::uint16_t version_made_by = 20;
  std::uint16_t version_needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t disk_start = 0;
  std::uint32_t header_offset = 0;
};

struct EndRecord {
  std::uint16_t disk = 0;
  std::uint16_t directory_disk = 0;
  std::uint16_t entries_on_disk = 0;
  std::uint16_t total_entries = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::string comment;
  std::optional<std::uint16_t> comment_length;  // the comment's length unless given
};

struct Zip64EndRecord {
  std::optional<std::uint64_t> size;  // 44 + extensible data unless given
  std::uint16_t version_made_by = 45;
  std::uint16_t version_needed = 45;
  std::uint32_t disk = 0;
  std::uint32_t directory_disk = 0;
  std::uint64_t entries_on_disk = 0;
  std::uint64_t total_entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::string extensible_data;
};

struct Zip64Locator {
  std::uint32_t record_disk = 0;
  std::uint64_t record_offset = 0;
  std::uint32_t total_disks = 1;
};

std::string local_header_bytes(const LocalHeader& header);
std::string directory_header_bytes(const DirectoryHeader& header);
std::string end_record_bytes(const EndRecord& record);
std::string zip64_end_record_bytes(const Zip64EndRecord& record);
std::string zip64_locator_bytes(const Zip64Locator& locator);

/// One file of a whole archive made by `build_zip`.
struct ZipFile {
  std::string name;
  std::string content;
  bool deflate = false;
  std::uint16_t flags = 0;
  std::string local_extra;
  std::string central_extra;
  /// Last say over the directory header, after the builder filled it in.
  std::function<void(DirectoryHeader&)> edit_header;
};

/// Where `build_zip` put things, and how its end records may be changed.
struct ZipLayout {
  std::string prefix;  // bytes in front of the first local header, counted in every offset
  bool zip64 = false;  // ZIP64 record and locator, EOCD fields at their maximum
  std::function<void(EndRecord&)> edit_end;
  std::function<void(Zip64EndRecord&)> edit_zip64_end;
  std::function<void(Zip64Locator&)> edit_locator;
};

struct BuiltZip {
  std::string bytes;
  std::uint64_t directory_offset = 0;
  std::uint64_t end_offset = 0;  // position of the EOCD
};

/// A whole archive: local headers with data, the central directory, then the
/// end records; every field right unless an edit changes it.
BuiltZip build_zip(const std::vector<ZipFile>& files, const ZipLayout& layout = {});

/// One entry of an archive that Python's zipfile module writes: name (UTF-8)
/// and data exactly as given, deflated unless `stored`.
struct PythonZipEntry {
  std::string name;
  std::string data;
  bool stored = false;
};

/// Archives written by Python's zipfile module, one per list, each holding its
/// entries in order; with `zip64` every entry carries ZIP64 fields. One
/// interpreter on the host (also for Windows builds under Wine) makes them all
/// in `folder`. Throws when it fails.
std::vector<std::string> python_zips(const std::filesystem::path& folder,
                                     const std::vector<std::vector<PythonZipEntry>>& archives,
                                     bool zip64 = false);

/// The one archive `python_zips` makes of `entries`.
std::string python_zip(const std::filesystem::path& folder,
                       const std::vector<PythonZipEntry>& entries, bool zip64 = false);

}  // namespace quelby::test
