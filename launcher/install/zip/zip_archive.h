#pragma once
// The release archive reader: a ZIP file held whole in memory, read in place.
// The opened archive borrows the bytes it was opened on; they must outlive it
// and every entry opened from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/memory.h"

struct libdeflate_decompressor;

namespace quelby {

enum class ArchiveErrorKind {
  read_failure,         // "i/o error"
  invalid_archive,      // "invalid Zip archive: " + detail
  unsupported_archive,  // "unsupported Zip archive: " + detail
  entry_not_found,      // "specified file not found in archive"
  wrong_password,       // "provided password is incorrect"
};

/// A failure of the ZIP reader; its text is fixed by the kind (and detail).
struct ArchiveError {
  ArchiveErrorKind kind = ArchiveErrorKind::read_failure;
  std::string detail;  // only for invalid_archive and unsupported_archive

  static ArchiveError read_failure() { return {ArchiveErrorKind::read_failure, {}}; }
  static ArchiveError invalid(std::string detail) {
    return {ArchiveErrorKind::invalid_archive, std::move(detail)};
  }
  static ArchiveError unsupported(std::string detail) {
    return {ArchiveErrorKind::unsupported_archive, std::move(detail)};
  }
  static ArchiveError entry_not_found() { return {ArchiveErrorKind::entry_not_found, {}}; }
  static ArchiveError wrong_password() { return {ArchiveErrorKind::wrong_password, {}}; }

  /// The exact text shown to the player.
  std::string text() const;

  friend bool operator==(const ArchiveError&, const ArchiveError&) = default;
};

/// Where an accepted end record puts the central directory.
struct DirectoryLocation {
  std::uint64_t archive_offset = 0;   // bytes in front of the archive proper
  std::uint64_t directory_start = 0;  // position of the first directory record
  std::uint64_t entry_count = 0;      // number of directory records to read
};

/// One central directory record as the reader keeps it.
struct ArchiveEntry {
  std::string name;      // decoded name (UTF-8)
  std::string raw_name;  // stored name bytes, or an accepted Unicode path field's text
  std::string comment;   // decoded comment (UTF-8)
  bool encrypted = false;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // a hint for the buffer, never trusted
  std::uint64_t header_offset = 0;      // local header position in the data
  bool aes = false;
  std::optional<std::uint64_t> data_start;  // worked out on first opening
};

/// Entries keyed by name in first-appearance order; a repeated name keeps the
/// earlier position and takes the later record.
class EntryIndex {
 public:
  void insert(ArchiveEntry entry);
  std::size_t size() const { return entries_.size(); }
  ArchiveEntry& operator[](std::size_t index) { return entries_[index]; }
  const ArchiveEntry& operator[](std::size_t index) const { return entries_[index]; }

 private:
  std::vector<ArchiveEntry> entries_;
  std::unordered_map<std::string, std::size_t> positions_;
};

/// An opened release archive: its entries in central directory order.
class ZipArchive {
 public:
  ZipArchive(std::span<const std::uint8_t> data, EntryIndex entries, std::string comment,
             std::span<const std::uint8_t> zip64_extensible_data)
      : data_(data),
        entries_(std::move(entries)),
        comment_(std::move(comment)),
        zip64_extensible_data_(zip64_extensible_data) {}

  std::size_t entry_count() const { return entries_.size(); }
  const ArchiveEntry& entry(std::size_t index) const { return entries_[index]; }
  ArchiveEntry& entry(std::size_t index) { return entries_[index]; }
  std::span<const std::uint8_t> data() const { return data_; }
  const std::string& comment() const { return comment_; }  // stored bytes, unused
  std::span<const std::uint8_t> zip64_extensible_data() const { return zip64_extensible_data_; }

 private:
  std::span<const std::uint8_t> data_;
  EntryIndex entries_;
  std::string comment_;
  std::span<const std::uint8_t> zip64_extensible_data_;
};

/// An entry ready to be read: its data in place, cut short at the end of the archive.
class OpenedEntry {
 public:
  OpenedEntry(const ArchiveEntry& entry, std::span<const std::uint8_t> data)
      : entry_(&entry), data_(data) {}

  const std::string& name() const { return entry_->name; }
  const ArchiveEntry& entry() const { return *entry_; }
  std::span<const std::uint8_t> data() const { return data_; }

 private:
  const ArchiveEntry* entry_;
  std::span<const std::uint8_t> data_;
};

/// Opens the archive in `data` (borrowed, never copied); on failure the
/// ArchiveError of the last search for an end record.
Result<ZipArchive, ArchiveError> open_release_archive(std::span<const std::uint8_t> data);

/// Reads `location.entry_count` directory records into an index; any failure
/// (its content unused by the opening) rejects the end record.
Result<EntryIndex, ArchiveError> read_central_directory(std::span<const std::uint8_t> data,
                                                        const DirectoryLocation& location);

/// Opens the entry at `index`; on failure the ArchiveError the installer reports.
Result<OpenedEntry, ArchiveError> open_entry(ZipArchive& archive, std::size_t index);

/// `name` as a relative path below the top, or none when it is absolute, has a
/// drive, holds NUL or climbs above the top.
std::optional<std::string> safe_path(std::string_view name);

/// Appends the entry's whole content to `buffer` and gives the number of bytes
/// appended; on failure the I/O error text ("corrupt deflate stream",
/// "incomplete deflate stream", "Invalid checksum", "out of memory"). It
/// decodes step by step and never trusts the declared size.
Result<std::uint64_t, std::string> read_entry_to_end(const OpenedEntry& entry,
                                                     std::vector<std::uint8_t>& buffer);

/// What `read_entry` reads into: one region reserved once for the largest
/// entry of the archive that may be decoded in one call, reused for every
/// entry and never zero-filled, and a vector for the entries read step by step.
class EntryBuffer {
 public:
  explicit EntryBuffer(const ZipArchive& archive);
  ~EntryBuffer();
  EntryBuffer(const EntryBuffer&) = delete;
  EntryBuffer& operator=(const EntryBuffer&) = delete;

 private:
  friend Result<std::span<const std::uint8_t>, std::string> read_entry(const OpenedEntry& entry,
                                                                       EntryBuffer& buffer);
  ReservedBuffer region_;
  std::vector<std::uint8_t> stepwise_;
  libdeflate_decompressor* decompressor_ = nullptr;
};

/// The entry's whole content with its CRC-32 checked: a stored entry where it
/// lies in the archive, else in `buffer` until its next read. A DEFLATE entry is
/// decoded in one call when it decodes to exactly its declared size; anything
/// else is read again by `read_entry_to_end`, whose outcome and text stand.
Result<std::span<const std::uint8_t>, std::string> read_entry(const OpenedEntry& entry,
                                                              EntryBuffer& buffer);

}  // namespace quelby
