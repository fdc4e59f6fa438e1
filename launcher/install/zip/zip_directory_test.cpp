/*
 * Tests the central directory reader end to end: each case builds a whole archive with the test
 * builder, opens it with open_release_archive, and checks the entry names, values or error text
 * that result. Edits go through edit_header and central_extra, so one directory field can be bent
 * while the rest of the archive stays well formed. single_name folds success and failure into one
 * string, so table rows can expect either.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/install/zip/zip_archive.h"
#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

using test::build_zip;
using test::bytes_of;
using test::crc32_of;
using test::extra_field;
using test::le16;
using test::le32;
using test::le64;
using test::ZipFile;

// A refused directory record surfaces with this text, not the record's own, so every rejection
// case below expects it.
const std::string no_eocd = "invalid Zip archive: Could not find EOCD";

// The name of the single entry, or the opening's error text.
std::string single_name(const ZipFile& file) {
  const std::string bytes = build_zip({file}).bytes;
  auto archive = open_release_archive(bytes_of(bytes));
  // A count other than one is spelled out so that it can never match an expected name.
  if (!archive) return archive.error().text();
  if (archive->entry_count() != 1) return "entries: " + std::to_string(archive->entry_count());
  return archive->entry(0).name;
}

TEST(ReadCentralDirectory, NameDecoding) {
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::string stored;
    std::string expected;
  };
  // Invalid UTF-8 becomes U+FFFD (EF BF BD): once per cut or interrupted sequence, but once per
  // byte for an encoded surrogate. Without flag 0x0800 each byte maps through code page 437, e.g.
  // 0x81 to ü. 0xF7FE sets every bit except 0x0800 and 0x0001, so that name still takes the code
  // page 437 path.
  const std::vector<Case> cases = {
      {"UTF-8", 0x0800, "top/caf\xC3\xA9", "top/caf\xC3\xA9"},
      {"UTF-8 with a stray byte", 0x0800, "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"UTF-8 cut short at the end", 0x0800, "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"UTF-8 sequence broken by ASCII", 0x0800, "\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"UTF-8 surrogate", 0x0800, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"code page 437", 0, "top/\x81" "ber", "top/\xC3\xBC" "ber"},
      {"code page 437 high bytes", 0, "\x80\xE1\xFF", "\xC3\x87\xC3\x9F\xC2\xA0"},
      {"code page 437 box drawing", 0, "\xC9", "\xE2\x95\x94"},
      {"no other flag bit matters", 0xF7FE, "\x81", "\xC3\xBC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(single_name({.name = c.stored, .content = "x", .flags = c.flags}), c.expected);
  }
}

// The extra fields the reader tests: accepted ones leave the entry (maybe
// renamed), refused ones reject the end record.
TEST(ReadCentralDirectory, ExtraFields) {
  const std::string name = "top/a";
  const std::string unicode_path = "top/\xC3\xA4";
  // Version byte 1, then the CRC-32 that the reader compares with the entry's current raw name,
  // then the UTF-8 text.
  const auto path_field = [&](std::uint32_t crc, const std::string& text) {
    return extra_field(0x7075, "\x01" + le32(crc) + text);
  };
  // A 32-byte NTFS body: reserved word, attribute tag and attribute size, then 24 bytes standing
  // for the three times.
  const auto ntfs = [](std::uint16_t tag, std::uint16_t size) {
    return le32(0) + le16(tag) + le16(size) + std::string(24, '\0');
  };
  // Seven bytes: vendor version, the two vendor letters ("AE" reads as 0x4541 little-endian),
  // strength, then method 8.
  const auto aes = [](std::uint16_t version, const std::string& vendor, std::uint8_t strength) {
    return extra_field(0x9901, le16(version) + vendor + std::string(1, char(strength)) + le16(8));
  };
  struct Case {
    const char* what;
    std::string extra;
    std::string expected;
  };
  // A Unicode path replaces the raw name, so a second one must carry the CRC of the first one's
  // text. A timestamp passes at exactly 5 bytes or at 1 plus 4 per flag, so flags 3 with 13 bytes
  // fails. A read past the block, or a field whose size runs past it, ends the walk without
  // failure, so nothing after it is tested. The ZIP64 values match the real ones (size 1, offset
  // 0), so the record still passes its offset check.
  const std::vector<Case> cases = {
      {"unknown field skipped", extra_field(0xCAFE, "whatever"), name},
      {"Unicode path with the name's CRC", path_field(crc32_of(name), unicode_path), unicode_path},
      {"Unicode path with another CRC", path_field(crc32_of("other"), unicode_path), no_eocd},
      {"Unicode path not UTF-8", path_field(crc32_of(name), "top/\xFF"), no_eocd},
      {"Unicode path under 5 bytes", extra_field(0x7075, "\x01\x00\x00\x00"), no_eocd},
      {"second Unicode path tested against the first one's text",
       path_field(crc32_of(name), "top/b") + path_field(crc32_of("top/b"), unicode_path),
       unicode_path},
      {"second Unicode path tested against the stored name",
       path_field(crc32_of(name), "top/b") + path_field(crc32_of(name), unicode_path), no_eocd},
      {"NTFS of 32 bytes", extra_field(0x000A, ntfs(1, 24)), name},
      {"NTFS of 36 bytes", extra_field(0x000A, ntfs(1, 24) + "more"), no_eocd},
      {"NTFS of 28 bytes", extra_field(0x000A, ntfs(1, 24).substr(0, 28)), no_eocd},
      {"NTFS attribute tag 2", extra_field(0x000A, ntfs(2, 24)), no_eocd},
      {"NTFS attribute size 16", extra_field(0x000A, ntfs(1, 16)), no_eocd},
      {"timestamp, modification time only", extra_field(0x5455, "\x01" + le32(1)), name},
      {"timestamp, three flags and one time", extra_field(0x5455, "\x07" + le32(1)), name},
      {"timestamp, three flags and three times",
       extra_field(0x5455, "\x07" + le32(1) + le32(2) + le32(3)), name},
      {"timestamp, two flags and three times",
       extra_field(0x5455, "\x03" + le32(1) + le32(2) + le32(3)), no_eocd},
      {"timestamp flags 8", extra_field(0x5455, "\x08" + le32(1)), no_eocd},
      {"AES", aes(2, "AE", 3), name},
      {"AES of 8 bytes", extra_field(0x9901, le16(2) + "AE" + "\x03" + le16(8) + "x"), no_eocd},
      {"AES vendor not AE", aes(2, "AX", 3), no_eocd},
      {"AES vendor version 3", aes(3, "AE", 3), no_eocd},
      {"AES strength 4", aes(1, "AE", 4), no_eocd},
      {"ZIP64 field of 24 bytes", extra_field(0x0001, le64(1) + le64(1) + le64(0)), name},
      {"ZIP64 field longer than needed", extra_field(0x0001, le64(1) + le64(1) + le64(0) + "x"),
       name},
      {"block cut inside a field header", extra_field(0xCAFE, "x") + "\x0A", name},
      {"block cut inside a field's data", extra_field(0xCAFE, "abc", 40), name},
      {"block cut inside a refused field's values", extra_field(0x000A, "\0\0\0\0\x02", 32), name},
      {"refused field after a cut one is never read",
       extra_field(0xCAFE, "abc", 40) + extra_field(0x5455, "\x08" + le32(1)), name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(single_name({.name = name, .content = "x", .central_extra = c.extra}), c.expected);
  }
}

// The ZIP64 field stands in for exactly the header fields set to 0xFFFFFFFF.
TEST(ReadCentralDirectory, Zip64FieldSuppliesMarkedValues) {
  const std::string content = "some content";
  // A 16-byte ZIP64 field is read only for the fields marked 0xFFFFFFFF, in the order uncompressed
  // size then offset; the compressed size stays as stored.
  const std::vector<ZipFile> files = {
      {.name = "top/pad", .content = "padding"},
      {.name = "top/a",
       .content = content,
       .central_extra = extra_field(0x0001, le64(content.size()) + le64(44)),
       .edit_header =
           [](auto& h) {
             h.uncompressed_size = 0xFFFFFFFF;
             h.header_offset = 0xFFFFFFFF;
           }},
  };
  // The local header of the second file sits after the first file's 30 + 7 + 7 bytes.
  const std::string bytes = build_zip(files).bytes;
  auto archive = open_release_archive(bytes_of(bytes));
  ASSERT_TRUE(archive) << archive.error().text();
  const ArchiveEntry& entry = archive->entry(1);
  EXPECT_EQ(entry.uncompressed_size, content.size());
  EXPECT_EQ(entry.compressed_size, content.size());
  EXPECT_EQ(entry.header_offset, 44u);

  // Two marked fields need 16 bytes, but the field declares 8. The trailing unknown field gives
  // the second read bytes to take, so that read runs into the next field and then fails the
  // used-versus-size check. Without it, the read would be cut at the block's end and the record
  // accepted.
  const std::string too_short = build_zip({{.name = "top/a",
                                            .content = "x",
                                            .central_extra = extra_field(0x0001, le64(1)) +
                                                             extra_field(0xCAFE, "12345678"),
                                            .edit_header =
                                                [](auto& h) {
                                                  h.uncompressed_size = 0xFFFFFFFF;
                                                  h.compressed_size = 0xFFFFFFFF;
                                                }}})
                                    .bytes;
  EXPECT_EQ(open_release_archive(bytes_of(too_short)).error().text(), no_eocd);
}

TEST(ReadCentralDirectory, UnicodeCommentTestedAgainstStoredBytes) {
  const std::string stored = "caf\x82";  // code page 437 e-acute
  const std::string utf8 = "caf\xC3\xA9";
  const auto with_comment = [&](std::uint32_t crc) {
    return build_zip({{.name = "top/a",
                       .content = "x",
                       .central_extra = extra_field(0x6375, "\x01" + le32(crc) + utf8),
                       .edit_header = [&](auto& h) { h.comment = stored; }}})
        .bytes;
  };
  const std::string good = with_comment(crc32_of(stored));
  auto archive = open_release_archive(bytes_of(good));
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->entry(0).comment, utf8);
  // A CRC taken over the UTF-8 text rather than over the stored bytes fails the record.
  EXPECT_EQ(open_release_archive(bytes_of(with_comment(crc32_of(utf8)))).error().text(), no_eocd);
}

TEST(ReadCentralDirectory, RecordChecks) {
  struct Case {
    const char* what;
    std::function<void(test::DirectoryHeader&)> edit;
    std::string expected;
  };
  // This record's directory starts at 36: a 30-byte local header, 5 name bytes and 1 content byte.
  // An offset equal to that start is refused; 35 still opens, since opening only compares the
  // offset with the directory start.
  const std::vector<Case> cases = {
      {"method 99 without an AES field", [](auto& h) { h.method = 99; }, no_eocd},
      {"local header at the directory start", [](auto& h) { h.header_offset = 36; }, no_eocd},
      {"local header just below the directory start", [](auto& h) { h.header_offset = 35; },
       "top/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(single_name({.name = "top/a", .content = "x", .edit_header = c.edit}), c.expected);
  }
  // A record whose comment runs past the end of the data.
  std::string cut = build_zip({{.name = "top/a",
                                .content = "x",
                                .edit_header = [](auto& h) { h.comment = std::string(100, 'c'); }}})
                        .bytes;
  // Drops the 22-byte end record and the last 50 comment bytes, so the declared 100-byte comment
  // runs past the data even after the new end record is appended.
  cut.resize(cut.size() - 22 - 50);
  cut += test::end_record_bytes({.entries_on_disk = 1, .total_entries = 1, .directory_offset = 36});
  EXPECT_EQ(open_release_archive(bytes_of(cut)).error().text(), no_eocd);
}

// Index order is first appearance; a repeated name keeps its place and takes
// the later record; names differing only in case are different entries.
TEST(ReadCentralDirectory, EntryIndexOrderAndRepeats) {
  // Four records but three names: the second top/a replaces the first one's record at index 0,
  // while top/B and top/b stay separate.
  const std::string bytes = build_zip({{.name = "top/a", .content = "first"},
                                       {.name = "top/B", .content = "b"},
                                       {.name = "top/b", .content = "small b"},
                                       {.name = "top/a", .content = "second"}})
                                .bytes;
  auto archive = open_release_archive(bytes_of(bytes));
  ASSERT_TRUE(archive) << archive.error().text();
  ASSERT_EQ(archive->entry_count(), 3u);
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    // Reading also checks each entry's CRC-32, so the content shows which record the index kept.
    auto opened = open_entry(*archive, i);
    ASSERT_TRUE(opened) << opened.error().text();
    std::vector<std::uint8_t> buffer;
    ASSERT_TRUE(read_entry_to_end(*opened, buffer));
    contents.push_back(opened->name() + "=" + std::string(buffer.begin(), buffer.end()));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"top/a=second", "top/B=b", "top/b=small b"}));
}

}  // namespace
}  // namespace quelby
