/*
 * Tests the Zip entry reader against archives made by real command-line tools and against
 * hand-built records. RealArchives writes a fixed tree into a temporary folder, make_archive runs
 * a host tool over it, and read_files opens every file entry and compares the result with files_.
 * read_outcome reads the first entry both with the step-by-step read_entry_to_end and with the
 * one-call read_entry, and requires the two to agree, so every ReadEntryToEnd case checks both
 * reads. The OpenEntry and SafePath tests pin exact error texts and the path rule case by case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "launcher/install/zip/zip_archive.h"
#include "tests/support/host_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace quelby {
namespace {

using test::build_zip;
using test::bytes_of;
using test::ZipFile;

// A release-like tree under "top", made once per test in a temporary folder,
// and archives of it made by real tools.
class RealArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed gives the same binary content on every run, so a failure reproduces exactly.
    std::mt19937 random(7);
    std::string binary(300 * 1024, '\0');
    // About one byte in seven is random and the rest are 'A', so the content compresses but is not
    // uniform.
    for (char& c : binary) c = static_cast<char>(random() % 7 == 0 ? random() : 'A');
    // The tree covers a 300 KiB binary, text with both CRLF and LF line ends, an empty file and a
    // 100000-byte file two folders deep; the keys are the archive names read_files must return.
    files_ = {{"top/quelby.exe", binary},
              {"top/data/readme.txt", "Read me.\r\nSecond line.\n"},
              {"top/data/empty.bin", ""},
              {"top/data/deep/x.txt", std::string(100000, 'x')}};
    // Each file is written at its archive name under the temporary folder, so the on-disk tree and
    // files_ match name for name.
    for (const auto& [name, content] : files_) test::write_text_file(dir_.path() / name, content);
    // The empty folder only yields a folder entry; read_files drops names ending in "/", which is
    // why it is absent from files_.
    std::filesystem::create_directories(dir_.path() / "top/empty_folder");
  }

  // Runs `command` in the temporary folder; the archive it makes is "out.zip".
  std::string make_archive(const std::string& command) {
    // The single quotes let the folder path hold spaces; removing out.zip first keeps an archive
    // from an earlier command from being read after a failed one, and all tool output is
    // discarded.
    const std::string line = "cd '" + test::host_path(dir_.path()) + "' && rm -f out.zip && (" +
                             command +
                             ") >/dev/null 2>&1";
    // A nonzero exit is reported with the command, but the test goes on and reads whatever out.zip
    // holds.
    EXPECT_EQ(test::run_host_command(line), 0) << command;
    return test::read_text_file(dir_.path() / "out.zip");
  }

  // The folder the tree and every archive are written to, one per test.
  test::TempDir dir_;
  // Archive name to content for every file SetUp writes; the result every read_files call must
  // equal.
  std::map<std::string, std::string> files_;
};

// Every file entry read whole, by name; folder entries are left out.
std::map<std::string, std::string> read_files(const std::string& bytes) {
  std::map<std::string, std::string> contents;
  auto archive = open_release_archive(bytes_of(bytes));
  EXPECT_TRUE(archive) << archive.error().text();
  // With no archive there is nothing to read; the failed expectation above already marks the test.
  if (!archive) return contents;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto opened = open_entry(*archive, i);
    EXPECT_TRUE(opened) << opened.error().text();
    // Folder entries end with "/" and are skipped so the map holds files only; an entry that fails
    // to open is reported and skipped.
    if (!opened || opened->name().ends_with("/")) continue;
    // The buffer starts with one byte so the checks below show that the read appends after
    // existing content rather than replacing it.
    std::vector<std::uint8_t> buffer = {'!'};  // what is already there stays
    auto read = read_entry_to_end(*opened, buffer);
    EXPECT_TRUE(read) << opened->name() << ": " << read.error();
    if (!read) continue;
    // The returned count leaves out the byte already there: for the 300 KiB binary the buffer
    // holds 307201 bytes and the count is 307200.
    EXPECT_EQ(*read, buffer.size() - 1);
    EXPECT_EQ(buffer.front(), '!');
    // The content starts after the sentinel byte.
    contents[opened->name()] = std::string(buffer.begin() + 1, buffer.end());
  }
  return contents;
}

TEST_F(RealArchives, ReadToTheRightBytes) {
  // Each command writes the same tree in the form its label names: deflated, stored, forced ZIP64,
  // data descriptors when written to a pipe, and the 7z and bsdtar writers; every one must read
  // back to exactly files_.
  const std::vector<std::pair<const char*, std::string>> tools = {
      {"zip", "zip -q -r out.zip top"},
      {"zip stored", "zip -q -r -0 out.zip top"},
      {"zip ZIP64", "zip -q -r -fz out.zip top"},
      {"zip to a pipe (data descriptors)", "zip -q -r - top > out.zip"},
      {"7z", "7z a -tzip out.zip top"},
      {"bsdtar", "bsdtar -a -cf out.zip top"},
  };
  for (const auto& [what, command] : tools) {
    SCOPED_TRACE(what);
    EXPECT_EQ(read_files(make_archive(command)), files_);
  }
  // Archives from test::python_zip, once with every entry stored and once with every entry
  // deflated.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "Python stored ZIP64" : "Python deflated ZIP64");
    std::vector<test::PythonZipEntry> entries;
    for (const auto& [name, content] : files_) entries.push_back({name, content, stored});
    EXPECT_EQ(read_files(test::python_zip(dir_.path() / "python", entries, true)), files_);
  }
}

TEST_F(RealArchives, BytesInFrontAndBehind) {
  // 4096 bytes in front shift every offset in the archive; the reader must still find the
  // directory and the entries.
  const std::string front(4096, 'M');
  // Both the plain and the forced ZIP64 form are checked with bytes on either side.
  for (const char* command : {"zip -q -r out.zip top", "zip -q -r -fz out.zip top"}) {
    SCOPED_TRACE(command);
    const std::string archive = make_archive(command);
    EXPECT_EQ(read_files(front + archive), files_);
    // The appended text ends with the same four bytes as end_signature, yet the archive must still
    // read back to files_.
    EXPECT_EQ(read_files(archive + "appended, any bytes PK\x05\x06"), files_);
  }
}

TEST_F(RealArchives, NamesAsTheToolsStoreThem) {
  // The name is written from its UTF-8 bytes through path_of_utf8, so the file on disk carries
  // exactly those bytes for the tools to store.
  test::write_text_file(test::path_of_utf8(dir_ / "top/\xC3\xBC" "ber.txt"), "u");
  // Info-ZIP stores the UTF-8 bytes without the UTF-8 flag: read as code page 437.
  EXPECT_EQ(read_files(make_archive("zip -q -r out.zip top")).count("top/\xE2\x94\x9C\xE2\x95\x9D" "ber.txt"),
            1u);
  // 7-Zip sets the flag.
  EXPECT_EQ(read_files(make_archive("7z a -tzip out.zip top")).count("top/\xC3\xBC" "ber.txt"), 1u);
}

TEST_F(RealArchives, EntriesThatCannotBeOpened) {
  struct Case {
    const char* what;
    std::string command;
    std::string expected;
  };
  // Both encryption kinds map to one error text and both compression methods to another.
  const std::vector<Case> cases = {
      {"ZipCrypto", "zip -q -r -P secret out.zip top",
       "unsupported Zip archive: Password required to decrypt file"},
      {"AES-256", "7z a -tzip -psecret -mem=AES256 out.zip top",
       "unsupported Zip archive: Password required to decrypt file"},
      {"BZip2", "7z a -tzip -mm=BZip2 out.zip top",
       "unsupported Zip archive: Compression method not supported"},
      {"LZMA", "7z a -tzip -mm=LZMA out.zip top",
       "unsupported Zip archive: Compression method not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = make_archive(c.command);
    auto archive = open_release_archive(bytes_of(bytes));
    ASSERT_TRUE(archive) << archive.error().text();
    // entry_count() serves as a not-found marker that ASSERT_LT rejects; if the name appeared
    // twice, the last match would win.
    std::size_t file_index = archive->entry_count();
    for (std::size_t i = 0; i < archive->entry_count(); ++i)
      if (archive->entry(i).name == "top/quelby.exe") file_index = i;
    ASSERT_LT(file_index, archive->entry_count());
    auto opened = open_entry(*archive, file_index);
    // The directory itself opened above, so the failure must come from open_entry on the file's
    // own entry.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), c.expected);
  }
}

// Failures of open_entry on records no tool writes, in their order of checks.
TEST(OpenEntry, Failures) {
  // This field differs from the one in the second case only in its final value, 8 here against 12
  // there.
  const std::string aes_field = test::extra_field(0x9901, test::le16(2) + "AE\x03" + test::le16(8));
  struct Case {
    const char* what;
    ZipFile file;
    std::string expected;
  };
  // The cases follow open_entry's order of checks: each later-checked fault is paired with an
  // earlier one to show which is reported, so with header_offset 1 breaking the local header, the
  // encryption bit still reports first, and with method 12 the bad header still reports first.
  const std::vector<Case> cases = {
      {"AES field without the encryption bit",
       {.name = "a", .content = "x", .central_extra = aes_field}, "provided password is incorrect"},
      {"AES field naming an unsupported method",
       {.name = "a",
        .content = "x",
        .central_extra = test::extra_field(0x9901, test::le16(2) + "AE\x03" + test::le16(12))},
       "unsupported Zip archive: Compression method not supported"},
      {"encryption bit before everything",
       {.name = "a", .content = "x", .flags = 1, .edit_header = [](auto& h) { h.header_offset = 1; }},
       "unsupported Zip archive: Password required to decrypt file"},
      {"local header signature before the method",
       {.name = "a", .content = "x", .edit_header = [](auto& h) {
          // The offset of 1 breaks the local header signature while the method is also wrong; the
          // header error showing proves the signature is checked before the method.
          h.header_offset = 1;
          h.method = 12;
        }},
       "invalid Zip archive: Invalid local file header"},
      {"method 12", {.name = "a", .content = "x", .edit_header = [](auto& h) { h.method = 12; }},
       "unsupported Zip archive: Compression method not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // build_zip writes the one file, so it is entry 0.
    const std::string bytes = build_zip({c.file}).bytes;
    auto archive = open_release_archive(bytes_of(bytes));
    ASSERT_TRUE(archive) << archive.error().text();
    auto opened = open_entry(*archive, 0);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), c.expected);
  }
  const std::string bytes = build_zip({{.name = "a", .content = "x"}}).bytes;
  auto archive = open_release_archive(bytes_of(bytes));
  ASSERT_TRUE(archive);
  // With one entry, index 1 is one past the end and must be reported as not found.
  EXPECT_EQ(open_entry(*archive, 1).error().text(), "specified file not found in archive");
}

// What one entry reads to, or the read's error text. The installer's read,
// which decodes in one call where it can, must come to the same as the
// step-by-step read.
std::string read_outcome(const std::string& bytes) {
  auto archive = open_release_archive(bytes_of(bytes));
  if (!archive) return "open: " + archive.error().text();
  auto opened = open_entry(*archive, 0);
  if (!opened) return "open entry: " + opened.error().text();
  // Starting empty makes the stepwise text exactly the entry's bytes.
  std::vector<std::uint8_t> buffer;
  auto read = read_entry_to_end(*opened, buffer);
  // Only success gets the "read: " prefix, so a case can tell an empty read from a failure.
  const std::string stepwise =
      read ? "read: " + std::string(buffer.begin(), buffer.end()) : read.error();
  EntryBuffer entries(*archive);
  auto whole = read_entry(*opened, entries);
  // A mismatch is reported here, but the stepwise result is still returned, so each case's
  // expected text checks one outcome while this line checks that both reads agree.
  EXPECT_EQ(whole ? "read: " + std::string(whole->begin(), whole->end()) : whole.error(), stepwise)
      << "read_entry";
  return stepwise;
}

TEST(ReadEntryToEnd, ContentAndFailures) {
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again";
  // Only its size is used, to make a compressed size three bytes short of the full stream.
  const std::string deflated = test::deflate_raw(text);
  // Makes an edit_header that overwrites compressed_size.
  const auto sized = [](std::uint32_t size) { return [size](auto& h) { h.compressed_size = size; }; };
  // Makes an edit_header that overwrites uncompressed_size, cast to 32 bits so 0xFFFFFFFF fits
  // exactly.
  const auto declared = [](std::size_t size) {
    return [size](auto& h) { h.uncompressed_size = static_cast<std::uint32_t>(size); };
  };
  struct Case {
    const char* what;
    ZipFile file;
    std::string expected;
  };
  // The expectations fix how header sizes are treated: a wrong uncompressed size never fails a
  // deflated read, a compressed size past the archive's end still decodes a deflated stream that
  // ends on its own, and a stored entry with that size fails its CRC-32 check.
  const std::vector<Case> cases = {
      {"stored", {.name = "a", .content = text}, "read: " + text},
      {"deflated", {.name = "a", .content = text, .deflate = true}, "read: " + text},
      {"empty deflated", {.name = "a", .content = "", .deflate = true}, "read: "},
      {"stored with a wrong CRC-32",
       {.name = "a", .content = text, .edit_header = [](auto& h) { h.crc ^= 1; }},
       "Invalid checksum"},
      {"deflated with a wrong CRC-32",
       {.name = "a", .content = text, .deflate = true, .edit_header = [](auto& h) { h.crc ^= 1; }},
       "Invalid checksum"},
      {"deflated stream cut short",
       {.name = "a", .content = text, .deflate = true, .edit_header = sized(deflated.size() - 3)},
       "incomplete deflate stream"},
      {"deflated, no data at all",
       {.name = "a", .content = text, .deflate = true, .edit_header = sized(0)},
       "incomplete deflate stream"},
      {"deflated, size past the end of the archive",
       {.name = "a", .content = text, .deflate = true, .edit_header = sized(0xFFFFFF)},
       "read: " + text},
      {"stored, size past the end of the archive",
       {.name = "a", .content = text, .edit_header = sized(0xFFFFFF)}, "Invalid checksum"},
      {"wrong uncompressed size",
       {.name = "a", .content = text, .deflate = true, .edit_header = [](auto& h) {
          // 3 is far below the text's 60 bytes, yet the read still yields the whole text.
          h.uncompressed_size = 3;
        }},
       "read: " + text},
      {"declared one byte short",
       {.name = "a", .content = text, .deflate = true, .edit_header = declared(text.size() - 1)},
       "read: " + text},
      {"declared one byte long",
       {.name = "a", .content = text, .deflate = true, .edit_header = declared(text.size() + 1)},
       "read: " + text},
      {"declared zero",
       {.name = "a", .content = text, .deflate = true, .edit_header = declared(0)},
       "read: " + text},
      {"declared beyond what the data can expand to",
       {.name = "a", .content = text, .deflate = true, .edit_header = declared(0xFFFFFFFF)},
       "read: " + text},
      {"local header with its own name and extra lengths",
       {.name = "a", .content = text, .local_extra = test::extra_field(0xCAFE, "local only")},
       "read: " + text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_outcome(build_zip({c.file}).bytes), c.expected);
  }
}

// DEFLATE streams written by hand: block type 3, and bytes after the final block.
TEST(ReadEntryToEnd, RawStreams) {
  const std::string text = "abcabcabc";
  const auto entry_with_data = [&](const std::string& data, const std::string& content) {
    // The content is written as is, and the header then claims method 8 and the CRC-32 of the
    // expected text, so the hand-written bytes are decoded as a DEFLATE stream and checked against
    // that text.
    return ZipFile{.name = "a", .content = data, .edit_header = [=](auto& h) {
                     h.method = 8;
                     h.crc = test::crc32_of(content);
                   }};
  };
  struct Case {
    const char* what;
    std::string data;
    std::string expected;
  };
  // Each stream's bytes are what its case name says; bytes after the final block are ignored,
  // while a stream that stops before a final block reports an incomplete stream.
  const std::vector<Case> cases = {
      {"reserved block type", std::string("\x07\x00\x00", 3), "corrupt deflate stream"},
      {"distance before the start", std::string("\x83\x23\x00", 3), "corrupt deflate stream"},
      {"bytes after the final block", test::deflate_raw(text) + "trailing", "read: " + text},
      {"stored block", std::string("\x01\x09\x00\xF6\xFF", 5) + text, "read: " + text},
      {"stored block cut short", std::string("\x01\x09\x00\xF6\xFF", 5) + "abc",
       "incomplete deflate stream"},
      {"non-final block then nothing", std::string("\x00\x03\x00\xFC\xFF", 5) + "abc",
       "incomplete deflate stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_outcome(build_zip({entry_with_data(c.data, text)}).bytes), c.expected);
  }
}

// The checksum is summed in pieces whose edges fall anywhere: every length
// around those edges must still check, and one flipped bit must not.
TEST(ReadEntryToEnd, ChecksumOfEveryLength) {
  // A fixed seed, with one byte in five random, keeps the data compressible but varied and the
  // same on every run.
  std::mt19937 random(11);
  std::string data(600000, '\0');
  for (char& c : data) c = static_cast<char>(random() % 5 == 0 ? random() : 'q');
  std::vector<std::size_t> lengths;
  // Every length from 0 to 200, then lengths just either side of 4096 and 262144, one past 524288,
  // and 599999.
  for (std::size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (std::size_t length : {4095u, 4097u, 262143u, 262145u, 524289u, 599999u})
    lengths.push_back(length);
  for (std::size_t length : lengths) {
    for (bool deflate : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (deflate ? " deflated" : " stored"));
      // Each text is a tail of data, so the longest nearly covers all 600000 bytes.
      const std::string text = data.substr(data.size() - length);
      EXPECT_EQ(read_outcome(build_zip({{.name = "a", .content = text, .deflate = deflate}}).bytes),
                "read: " + text);
      // The flipped-CRC check runs for multiples of 37 (0, 37, up to 185) and for every long
      // length, which includes an empty entry with a wrong checksum.
      if (length % 37 == 0 || length > 200) {
        EXPECT_EQ(read_outcome(build_zip({{.name = "a", .content = text, .deflate = deflate,
                                           .edit_header = [](auto& h) { h.crc ^= 0x80000000; }}})
                                   .bytes),
                  "Invalid checksum");
      }
    }
  }
}

TEST(ReadEntryToEnd, FailedReadKeepsWhatWasAppended) {
  // 200000 equal bytes decode to far more output than the compressed stream holds, so the checksum
  // can only fail after much has been appended.
  const std::string text(200000, 'z');
  const std::string bytes = build_zip({{.name = "a", .content = text, .deflate = true,
                                        .edit_header = [](auto& h) { h.crc ^= 1; }}})
                                .bytes;
  auto archive = open_release_archive(bytes_of(bytes));
  ASSERT_TRUE(archive);
  auto opened = open_entry(*archive, 0);
  ASSERT_TRUE(opened);
  // After the checksum fails, the buffer holds these two bytes plus all 200000 decoded ones: a
  // failed read does not remove what it appended.
  std::vector<std::uint8_t> buffer = {'x', 'y'};
  EXPECT_EQ(read_entry_to_end(*opened, buffer).error(), "Invalid checksum");
  EXPECT_EQ(buffer.size(), 2 + text.size());
  EXPECT_EQ(buffer[0], 'x');
}

TEST(SafePath, Rule) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Unsafe: rooted names with either slash, UNC and device forms, a drive letter with or without a
  // slash, any ".." that climbs above the start, an embedded NUL, and ".." alone. Safe: ".." that
  // stays inside, "./", doubled slashes, a trailing ".." after a folder, a digit or a later folder
  // before a colon, a trailing backslash, and "...".
  const std::vector<Case> cases = {
      {"/a", false},          {"\\a", false},      {"//server/share/a", false},
      {"\\\\?\\C:\\a", false}, {"C:a", false},      {"c:/a", false},
      {"../a", false},        {"a/../../b", false}, {"a\\..\\..\\b", false},
      {std::string("a\0b", 3), false},             {"..", false},
      {"a/../b", true},       {"./a", true},        {"a//b", true},
      {"top/a.txt", true},    {"a/..", true},       {"1:a", true},
      {"top/c:x", true},      {"a\\b\\", true},     {"...", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = safe_path(c.name);
    EXPECT_EQ(path.has_value(), c.safe);
    if (path) {
      // A safe name comes back unchanged, not normalized: "a//b" stays "a//b".
      EXPECT_EQ(*path, c.name);
    }
  }
}

}  // namespace
}  // namespace quelby
