/*
 * Opening is driven through byte strings made by the test ZIP builder, and each outcome is
 * compared as one line of entry names or exact error text. The cases cover the fixed texts per
 * error kind, every candidate failure alone, which failure a pass keeps when several candidates
 * fail, rejections that make the search go on below the rejected record, the accepted forms, bytes
 * around the archive, and an archive nested inside another.
 */
#include "launcher/install/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

using test::build_zip;
using test::BuiltZip;
using test::bytes_of;
using test::EndRecord;
using test::ZipFile;
using test::ZipLayout;

// What opening gives, in one comparable line: the entry names or the error text.
std::string open_outcome(const std::string& bytes) {
  // The archive borrows `bytes`, which outlives it here because both live only for this call.
  auto archive = open_release_archive(bytes_of(bytes));
  if (!archive) return archive.error().text();
  // An archive with no entries gives "opened:" alone, which is how an empty directory shows.
  std::string names = "opened:";
  for (std::size_t i = 0; i < archive->entry_count(); ++i) names += " " + archive->entry(i).name;
  return names;
}

// Also the outcome when every candidate is rejected: the next pass starts at the rejected record,
// finds no signature below it, and has no failure recorded.
const std::string no_eocd = "invalid Zip archive: Could not find EOCD";

// The record stands at offset 0, so offsets declared as 0 point at the record itself.
std::string end_only(EndRecord record) { return test::end_record_bytes(record); }

BuiltZip one_file(const ZipLayout& layout = {}) {
  return build_zip({{.name = "top/a.txt", .content = "hello"}}, layout);
}

// The byte at `at` changed, to break a signature.
std::string broken_at(std::string bytes, std::uint64_t at) {
  // `at` must lie inside `bytes`, since indexing is unchecked.
  bytes[at] = 'X';
  return bytes;
}

TEST(ArchiveError, TextsByKind) {
  EXPECT_EQ(ArchiveError::read_failure().text(), "i/o error");
  EXPECT_EQ(ArchiveError::invalid("No CDFH found").text(), "invalid Zip archive: No CDFH found");
  EXPECT_EQ(ArchiveError::unsupported("Compression method not supported").text(),
            "unsupported Zip archive: Compression method not supported");
  EXPECT_EQ(ArchiveError::entry_not_found().text(), "specified file not found in archive");
  EXPECT_EQ(ArchiveError::wrong_password().text(), "provided password is incorrect");
}

struct OpeningCase {
  const char* what;
  std::string bytes;
  std::string expected;
};

// Each failure of an end record candidate, as the only candidate in the data.
TEST(OpenReleaseArchive, CandidateFailures) {
  const BuiltZip zip64 = one_file({.zip64 = true});
  // The locator takes 20 bytes before the end record, and a ZIP64 record with no extensible data
  // takes 12 + 44 = 56 bytes before the locator.
  const std::uint64_t locator = zip64.end_offset - 20;
  const std::uint64_t record = locator - 56;
  // A ZIP64 record signature too near the end to hold a whole record.
  const std::string short_record =
      "PK\x06\x06" + std::string(6, 'x') + test::zip64_locator_bytes({.record_offset = 0}) +
      end_only({.total_entries = 0xFFFF});

  // In the short case the data is 10 + 20 + 22 = 52 bytes, so the ZIP64 signature found at 0
  // cannot hold its 56-byte record and the read fails. For the last case, 2^62 × 46 exceeds 2^64,
  // so the saturated sum is the maximum and no record position can be at or above it.
  const std::vector<OpeningCase> cases = {
      {"empty data", "", no_eocd},
      {"no signature", std::string(100, 'z'), no_eocd},
      {"signature alone", "PK\x05\x06", "i/o error"},
      {"21 bytes of record", "PK\x05\x06" + std::string(17, '\0'), "i/o error"},
      {"comment past the end", end_only({.comment = "ab", .comment_length = 3}),
       "invalid Zip archive: EOCD comment exceeds file boundary"},
      {"directory offset at the record", end_only({.total_entries = 1}),
       "invalid Zip archive: Invalid CDFH offset in EOCD"},
      {"no directory header", "junk" + end_only({.entries_on_disk = 1, .total_entries = 1}),
       "invalid Zip archive: No CDFH found"},
      {"locator offset not below it",
       one_file({.zip64 = true, .edit_locator = [&](auto& l) { l.record_offset = locator; }}).bytes,
       "invalid Zip archive: Invalid EOCD64 Locator CD offset"},
      {"two disks", one_file({.zip64 = true, .edit_locator = [](auto& l) { l.total_disks = 2; }}).bytes,
       "invalid Zip archive: Multi-disk ZIP files are not supported"},
      {"no ZIP64 record", broken_at(zip64.bytes, record + 3),
       "invalid Zip archive: Could not find EOCD64"},
      {"ZIP64 record cut by the end of the data", short_record, "i/o error"},
      {"ZIP64 record size 43",
       one_file({.zip64 = true, .edit_zip64_end = [](auto& r) { r.size = 43; }}).bytes,
       "invalid Zip archive: Low EOCD64 record size"},
      {"ZIP64 record over the locator",
       one_file({.zip64 = true, .edit_zip64_end = [](auto& r) { r.size = 45; }}).bytes,
       "invalid Zip archive: EOCD64 extends beyond EOCD64 locator"},
      {"locator disk differs",
       one_file({.zip64 = true, .edit_locator = [](auto& l) { l.record_disk = 1; }}).bytes,
       "invalid Zip archive: Invalid EOCD64: inconsistency with Locator data"},
      {"gap before the locator",
       one_file({.zip64 = true,
                 .edit_zip64_end = [](auto& r) {
                   // Three bytes sit between record and locator while the size says none, so the
                   // distance is 59 against 12 + 44 = 56.
                   r.extensible_data = "gap";
                   r.size = 44;
                 }}).bytes,
       "invalid Zip archive: Invalid EOCD64: inconsistent length"},
      {"more entries than room",
       one_file({.zip64 = true, .edit_zip64_end = [](auto& r) { r.total_entries = 3; }}).bytes,
       "invalid Zip archive: Invalid EOCD64: inconsistent number of files"},
      {"entry count past 2^64",
       one_file({.zip64 = true,
                 .edit_zip64_end = [](auto& r) { r.total_entries = 0x4000000000000000; }})
           .bytes,
       "invalid Zip archive: Invalid EOCD64: inconsistent number of files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_outcome(c.bytes), c.expected);
  }
}

// Which failure a pass reports when several candidates fail.
TEST(OpenReleaseArchive, RecordingRule) {
  // A failed check replaces whatever a pass has recorded, and an unreadable end is recorded only
  // when nothing is yet. Since the pass goes from the highest signature down, the lowest checked
  // failure wins, and an unreadable end is reported only when no check failed.
  const std::string bad_offset = end_only({.total_entries = 1});              // E3 at 0
  const std::string no_header = end_only({.total_entries = 1});              // E4 once moved up
  const std::string bad_comment = end_only({.comment_length = 100});          // E2
  const std::string lone_signature = "PK\x05\x06";                            // E1
  // In "bad_comment + no_header", the check at 22 fails first. The comment length of 100 at 0 then
  // runs past the 44 bytes and is dropped as unreadable.
  const std::vector<OpeningCase> cases = {
      {"lowest failing check wins over an unreadable end", bad_offset + lone_signature,
       "invalid Zip archive: Invalid CDFH offset in EOCD"},
      {"lower failing check replaces a higher one", bad_offset + no_header,
       "invalid Zip archive: Invalid CDFH offset in EOCD"},
      {"unreadable end below a failing check is not recorded", bad_comment + no_header,
       "invalid Zip archive: No CDFH found"},
      {"highest unreadable end wins among unreadable ones", bad_comment + lone_signature,
       "i/o error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_outcome(c.bytes), c.expected);
  }
}

// Each rejection: alone it leaves no end record to report but E0; with a
// good archive before it, the search goes on and opens that one.
TEST(OpenReleaseArchive, RejectionsSearchOnBeforeTheRejectedRecord) {
  // Used as a prefix, so its end record lies below the outer one and is found only by the next
  // pass.
  const std::string inner = build_zip({{.name = "inner/x", .content = "x"}}).bytes;
  struct Rejection {
    const char* what;
    ZipLayout layout;
    std::function<void(test::DirectoryHeader&)> edit_header;
  };
  // With total 0 and no header search, the archive offset becomes p minus the declared offset, so
  // the directory start becomes p itself and reading begins at the end record. A count of 0xFFFF
  // needs 65535 × 46 bytes, far more than the data holds.
  const std::vector<Rejection> rejections = {
      {"ZIP64 entries on disk above the total",
       {.zip64 = true, .edit_zip64_end = [](auto& r) { r.entries_on_disk = 2; }}},
      {"ZIP64 version needed above version made by",
       {.zip64 = true,
        .edit_zip64_end = [](auto& r) {
          r.version_made_by = 0x0014;
          r.version_needed = 0x002D;
        }}},
      {"ZIP32 disk numbers differ", {.edit_end = [](auto& r) { r.directory_disk = 1; }}},
      {"ZIP64 disk numbers differ", {.zip64 = true, .edit_zip64_end = [](auto& r) { r.disk = 1; }}},
      {"count beyond what the data can hold",
       {.edit_end = [](auto& r) { r.entries_on_disk = 0xFFFF; }}},
      {"total 0 with records to read", {.edit_end = [](auto& r) { r.total_entries = 0; }}},
      {"directory record refused", {}, [](auto& h) { h.method = 99; }},
  };
  for (const auto& r : rejections) {
    SCOPED_TRACE(r.what);
    const std::vector<ZipFile> files = {
        {.name = "outer/a", .content = "a", .edit_header = r.edit_header}};
    // Alone, the rejected record leaves no other end signature below it in the data.
    EXPECT_EQ(open_outcome(build_zip(files, r.layout).bytes), no_eocd);
    ZipLayout behind_inner = r.layout;
    behind_inner.prefix = inner;
    // The search resumes below the rejected record, where the prefix's own end record is accepted.
    EXPECT_EQ(open_outcome(build_zip(files, behind_inner).bytes), "opened: inner/x");
  }
}

// A count of 0 skips the size check, so a lone end record opens empty. Total 0xFFFF asks for
// ZIP64, but with no locator before the record the ZIP32 form is read. The locator refuses only
// more than one disk.
TEST(OpenReleaseArchive, AcceptedForms) {
  const std::vector<OpeningCase> cases = {
      {"end record alone", end_only({}), "opened:"},
      {"ZIP32", one_file().bytes, "opened: top/a.txt"},
      {"ZIP64", one_file({.zip64 = true}).bytes, "opened: top/a.txt"},
      {"both disk numbers 1",
       one_file({.edit_end = [](auto& r) { r.disk = r.directory_disk = 1; }}).bytes,
       "opened: top/a.txt"},
      {"total 0xFFFF without a locator reads the count on this disk",
       one_file({.edit_end = [](auto& r) { r.total_entries = 0xFFFF; }}).bytes,
       "opened: top/a.txt"},
      {"locator total disks 0",
       one_file({.zip64 = true, .edit_locator = [](auto& l) { l.total_disks = 0; }}).bytes,
       "opened: top/a.txt"},
      {"version needed 0x002D against made by 0x0314",
       one_file({.zip64 = true,
                 .edit_zip64_end = [](auto& r) {
                   // The versions are compared as whole 16-bit values, so a high byte of 3 makes
                   // 0x0314 exceed 0x002D.
                   r.version_made_by = 0x0314;
                   r.version_needed = 0x002D;
                 }})
           .bytes,
       "opened: top/a.txt"},
      {"ZIP64 extensible data ending at the locator",
       one_file({.zip64 = true, .edit_zip64_end = [](auto& r) { r.extensible_data = "ext"; }})
           .bytes,
       "opened: top/a.txt"},
      {"ZIP32 values ignored in the ZIP64 form",
       one_file({.zip64 = true,
                 .edit_end = [](auto& r) {
                   // In the ZIP64 form, the disk numbers and count come from the ZIP64 record, so
                   // these ZIP32 fields are never read.
                   r.disk = 7;
                   r.entries_on_disk = 0;
                 }})
           .bytes,
       "opened: top/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_outcome(c.bytes), c.expected);
  }
}

// Bytes in front move every declared offset; the header and record searches
// find the real positions, and the entries read right from there.
TEST(OpenReleaseArchive, BytesInFrontAndBehind) {
  // With 1000 bytes in front, the ZIP32 header search finds the directory 1000 bytes past its
  // declared offset, and the ZIP64 record search does the same for the record.
  const std::string front(1000, 'M');
  // The directory signature lies behind the end record, outside every header search, which stops
  // at the record.
  const std::string behind = "trailing bytes, even PK\x01\x02";
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "ZIP64" : "ZIP32");
    const BuiltZip zip = build_zip({{.name = "top/a.txt", .content = "hello", .deflate = true},
                                    {.name = "top/b.txt", .content = "world"}},
                                   {.zip64 = zip64});
    for (const std::string& bytes : {front + zip.bytes, zip.bytes + behind, front + zip.bytes + behind}) {
      auto archive = open_release_archive(bytes_of(bytes));
      ASSERT_TRUE(archive) << archive.error().text();
      ASSERT_EQ(archive->entry_count(), 2u);
      const std::uint64_t shift = bytes.starts_with(front) ? front.size() : 0;
      // Searching from 1 skips the first local header at 0 and finds the second. Header offsets
      // are thus positions in the whole data, shifted by the bytes in front.
      EXPECT_EQ(archive->entry(1).header_offset, shift + zip.bytes.find("PK\x03\x04", 1));
      std::vector<std::uint8_t> content;
      // Entry 0 is deflated, so this also checks that data found through the shifted offset
      // decodes.
      auto opened = open_entry(*archive, 0);
      ASSERT_TRUE(opened);
      ASSERT_TRUE(read_entry_to_end(*opened, content));
      EXPECT_EQ(std::string(content.begin(), content.end()), "hello");
    }
  }
}

// An archive stored inside the release: the outer end record is tried first;
// the inner one only when the outer is rejected.
TEST(OpenReleaseArchive, TwoEndRecords) {
  const std::string inner = build_zip({{.name = "inner/x", .content = "x"}}).bytes;
  const std::string outer =
      build_zip({{.name = "top/inner.zip", .content = inner}, {.name = "top/y", .content = "y"}})
          .bytes;
  // The backward search meets the outer end record first, and it is accepted, so the inner record
  // inside the stored entry is never examined.
  EXPECT_EQ(open_outcome(outer), "opened: top/inner.zip top/y");
  const std::string outer_rejected =
      build_zip({{.name = "top/inner.zip", .content = inner}},
                {.edit_end = [](auto& r) { r.directory_disk = 3; }})
          .bytes;
  // Disk 0 against directory disk 3 rejects the outer record, so the next pass finds the inner
  // archive's end record within the entry's content.
  EXPECT_EQ(open_outcome(outer_rejected), "opened: inner/x");
}

}  // namespace
}  // namespace quelby
