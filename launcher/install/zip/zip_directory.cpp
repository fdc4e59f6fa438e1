// Reading the central directory: records walked by their own lengths, names
// decoded, extra fields tested, entries gathered into the index.

#include <zlib.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/little_endian.h"
#include "base/utf8.h"
#include "launcher/install/zip/zip_archive.h"
#include "launcher/install/zip/zip_format.h"
#include "launcher/install/zip/zip_text.h"

namespace quelby {

using namespace zip;

namespace {

// The directory walk's own failures are never shown; this one text marks them.
ArchiveError bad_record() { return ArchiveError::invalid("bad central directory record"); }

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Reads fields inside one extra field block; a read past the block's end sets
// `cut` and the rest of the block is ignored.
class BlockReader {
 public:
  BlockReader(Bytes block, std::uint64_t at) : block_(block), at_(at) {}

  bool cut() const { return cut_; }
  std::uint64_t position() const { return at_; }
  void seek(std::uint64_t at) { at_ = at; }

  bool take(std::uint64_t count, Bytes& out) {
    if (cut_ || !fits(block_, at_, count)) {
      cut_ = true;
      return false;
    }
    out = block_.subspan(at_, count);
    at_ += count;
    return true;
  }
  bool u8(std::uint8_t& value) {
    return take_value(1, value, [](Bytes bytes, std::size_t at) { return bytes[at]; });
  }
  bool u16(std::uint16_t& value) { return take_value(2, value, load_le16); }
  bool u32(std::uint32_t& value) { return take_value(4, value, load_le32); }
  bool u64(std::uint64_t& value) { return take_value(8, value, load_le64); }
  bool skip(std::uint64_t count) {
    Bytes ignored;
    return take(count, ignored);
  }

 private:
  template <typename T, typename Load>
  bool take_value(std::uint64_t count, T& value, Load load) {
    Bytes bytes;
    if (!take(count, bytes)) return false;
    value = load(bytes, 0);
    return true;
  }

  Bytes block_;
  std::uint64_t at_;
  bool cut_ = false;
};

// The header fields that the ZIP64 field may stand in for.
struct StoredSizes {
  std::uint32_t uncompressed_size;
  std::uint32_t compressed_size;
  std::uint32_t header_offset;
};

// Each handler reads one field's data; false is a failure of the record. A cut
// inside the field is no failure: the reader remembers it.
bool read_zip64_field(BlockReader& in, std::uint16_t size, const StoredSizes& stored,
                      ArchiveEntry& entry) {
  const std::uint64_t start = in.position();
  const auto wanted = [&](std::uint32_t value) { return size >= 24 || value == 0xFFFFFFFF; };
  if (wanted(stored.uncompressed_size) && !in.u64(entry.uncompressed_size)) return true;
  if (wanted(stored.compressed_size) && !in.u64(entry.compressed_size)) return true;
  if (wanted(stored.header_offset) && !in.u64(entry.header_offset)) return true;
  const std::uint64_t used = in.position() - start;
  if (size < used) return false;
  in.skip(size - used);
  return true;
}

bool read_ntfs_field(BlockReader& in, std::uint16_t size) {
  if (size != 32) return false;
  std::uint32_t reserved;
  std::uint16_t tag, attribute_size;
  if (!in.u32(reserved) || !in.u16(tag) || !in.u16(attribute_size)) return true;
  if (tag != 1 || attribute_size != 24) return false;
  in.skip(24);  // the three times, tested for presence only
  return true;
}

bool read_timestamp_field(BlockReader& in, std::uint16_t size) {
  std::uint8_t flags;
  if (!in.u8(flags)) return true;
  const int present = (flags & 1) + ((flags >> 1) & 1) + ((flags >> 2) & 1) +
                      ((flags >> 3) & 1) + ((flags >> 4) & 1) + ((flags >> 5) & 1) +
                      ((flags >> 6) & 1) + ((flags >> 7) & 1);
  if (size != 5 && size != 1 + 4 * present) return false;
  if (flags >= 8) return false;
  std::uint32_t time;
  if (((flags & 1) || size == 5) && !in.u32(time)) return true;
  if ((flags & 2) && size > 5 && !in.u32(time)) return true;
  if ((flags & 4) && size > 5 && !in.u32(time)) return true;
  return true;
}

// The Unicode comment and path fields: a version byte, the CRC-32 of the
// stored text they stand for, and their UTF-8 text. Gives false on failure;
// `text` is set only when the whole field was read.
bool read_unicode_field(BlockReader& in, std::uint16_t size, std::string_view stored,
                        std::optional<std::string>& text) {
  if (size < 5) return false;
  std::uint8_t version;
  std::uint32_t crc;
  if (!in.u8(version) || !in.u32(crc)) return true;
  if (crc_of(stored) != crc) return false;
  Bytes utf8;
  if (!in.take(size - 5u, utf8)) return true;
  text.emplace(utf8.begin(), utf8.end());
  return is_valid_utf8(*text);
}

bool read_aes_field(BlockReader& in, std::uint16_t size, ArchiveEntry& entry) {
  if (size != 7) return false;
  std::uint16_t vendor_version, vendor_id, method;
  std::uint8_t strength;
  if (!in.u16(vendor_version) || !in.u16(vendor_id) || !in.u8(strength) || !in.u16(method))
    return true;
  if (vendor_id != 0x4541) return false;
  if (vendor_version != 1 && vendor_version != 2) return false;
  if (strength < 1 || strength > 3) return false;
  entry.aes = true;
  entry.method = method;
  return true;
}

// Reads the extra field block in order; false when a field fails its checks.
bool read_extra_block(Bytes block, const StoredSizes& stored, std::string_view stored_comment,
                      ArchiveEntry& entry) {
  BlockReader in(block, 0);
  while (in.position() < block.size()) {
    std::uint16_t id, size;
    if (!in.u16(id) || !in.u16(size)) return true;
    const std::uint64_t end = in.position() + size;
    bool ok = true;
    switch (id) {
      case 0x0001: ok = read_zip64_field(in, size, stored, entry); break;
      case 0x000A: ok = read_ntfs_field(in, size); break;
      case 0x5455: ok = read_timestamp_field(in, size); break;
      case 0x6375: {
        std::optional<std::string> comment;
        ok = read_unicode_field(in, size, stored_comment, comment);
        if (ok && comment) entry.comment = std::move(*comment);
        break;
      }
      case 0x7075: {
        std::optional<std::string> name;
        ok = read_unicode_field(in, size, entry.raw_name, name);
        if (ok && name) {
          entry.raw_name = *name;
          entry.name = std::move(*name);
        }
        break;
      }
      case 0x9901: ok = read_aes_field(in, size, entry); break;
      default: break;
    }
    if (!ok) return false;
    if (in.cut()) return true;
    // Every handler ends within its field; step to the field's end.
    if (end > block.size()) return true;
    in.seek(end);
  }
  return true;
}

// One central directory record at `at`; `next` is set to the position after it.
Result<ArchiveEntry, ArchiveError> read_record(Bytes data, std::uint64_t at,
                                               const DirectoryLocation& location,
                                               std::uint64_t& next) {
  if (!fits(data, at, directory_header_size)) return fail(bad_record());
  if (!has_signature(data, at, directory_signature)) return fail(bad_record());
  const std::uint16_t flags = load_le16(data, at + 8);
  const StoredSizes stored{load_le32(data, at + 24), load_le32(data, at + 20), load_le32(data, at + 42)};
  const std::uint64_t name_length = load_le16(data, at + 28);
  const std::uint64_t extra_length = load_le16(data, at + 30);
  const std::uint64_t comment_length = load_le16(data, at + 32);
  const std::uint64_t name_at = at + directory_header_size;
  if (!fits(data, name_at, name_length + extra_length + comment_length)) return fail(bad_record());
  const Bytes name = data.subspan(name_at, name_length);
  const Bytes extra = data.subspan(name_at + name_length, extra_length);
  const Bytes comment = data.subspan(name_at + name_length + extra_length, comment_length);
  next = name_at + name_length + extra_length + comment_length;

  ArchiveEntry entry;
  const bool utf8 = (flags & 0x0800) != 0;
  entry.raw_name.assign(name.begin(), name.end());
  entry.name = decode_entry_text(name, utf8);
  entry.comment = decode_entry_text(comment, utf8);
  entry.encrypted = (flags & 0x0001) != 0;
  entry.method = load_le16(data, at + 10);
  entry.crc32 = load_le32(data, at + 16);
  entry.compressed_size = stored.compressed_size;
  entry.uncompressed_size = stored.uncompressed_size;
  entry.header_offset = stored.header_offset;
  const std::string stored_comment(comment.begin(), comment.end());
  if (!read_extra_block(extra, stored, stored_comment, entry)) return fail(bad_record());

  if (entry.method == 99 && !entry.aes) return fail(bad_record());
  if (add_overflows(entry.header_offset, location.archive_offset, entry.header_offset))
    return fail(bad_record());
  if (entry.header_offset >= location.directory_start) return fail(bad_record());
  return entry;
}

}  // namespace

Result<EntryIndex, ArchiveError> read_central_directory(std::span<const std::uint8_t> data,
                                                        const DirectoryLocation& location) {
  std::vector<ArchiveEntry> entries;
  // Never reserve more than the data could hold, whatever the count claims.
  const std::uint64_t room = location.directory_start < data.size()
                                 ? (data.size() - location.directory_start) / directory_header_size
                                 : 0;
  entries.reserve(static_cast<std::size_t>(std::min(location.entry_count, room)));
  std::uint64_t at = location.directory_start;
  for (std::uint64_t i = 0; i < location.entry_count; ++i) {
    std::uint64_t next = 0;
    auto entry = read_record(data, at, location, next);
    if (!entry) return fail(std::move(entry).error());
    entries.push_back(std::move(entry).value());
    at = next;
  }
  EntryIndex index;
  for (ArchiveEntry& entry : entries) index.insert(std::move(entry));
  return index;
}

}  // namespace quelby
