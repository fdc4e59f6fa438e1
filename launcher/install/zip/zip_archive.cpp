// Opening the release archive: the search for an end record, its ZIP32 and
// ZIP64 forms, and the checks that reject a candidate and search on before it.

#include "launcher/install/zip/zip_archive.h"

#include <cstring>
#include <string>

#include "base/little_endian.h"
#include "launcher/install/zip/zip_format.h"

namespace quelby {

using namespace zip;

std::string ArchiveError::text() const {
  switch (kind) {
    case ArchiveErrorKind::read_failure: return "i/o error";
    case ArchiveErrorKind::invalid_archive: return "invalid Zip archive: " + detail;
    case ArchiveErrorKind::unsupported_archive: return "unsupported Zip archive: " + detail;
    case ArchiveErrorKind::entry_not_found: return "specified file not found in archive";
    case ArchiveErrorKind::wrong_password: return "provided password is incorrect";
  }
  return "i/o error";
}

void EntryIndex::insert(ArchiveEntry entry) {
  const auto [place, added] = positions_.try_emplace(entry.name, entries_.size());
  if (added) {
    entries_.push_back(std::move(entry));
  } else {
    entries_[place->second] = std::move(entry);
  }
}

namespace {

// First position in [from, to) where `signature` lies wholly inside the range.
std::optional<std::uint64_t> find_forward(Bytes data, std::uint64_t from, std::uint64_t to,
                                          const std::uint8_t (&signature)[4]) {
  if (to > data.size() || from > to) return std::nullopt;
  const std::uint8_t* base = data.data();
  std::uint64_t at = from;
  while (to - at >= 4) {
    const void* hit = std::memchr(base + at, signature[0], to - at - 3);
    if (hit == nullptr) return std::nullopt;
    at = static_cast<const std::uint8_t*>(hit) - base;
    if (has_signature(data, at, signature)) return at;
    ++at;
  }
  return std::nullopt;
}

// Last position below `before` where `signature` lies wholly below `before`.
std::optional<std::uint64_t> find_backward(Bytes data, std::uint64_t before,
                                           const std::uint8_t (&signature)[4]) {
  for (std::uint64_t at = before; at >= 4;) {
    --at;  // `at` + 4 is now the end of the window examined
    const std::uint64_t start = at - 3;
    if (data[start] == signature[0] && has_signature(data, start, signature)) return start;
    if (start == 0) break;
  }
  return std::nullopt;
}

// An end record that passed its candidate checks, with the values the
// rejection checks need.
struct Candidate {
  std::uint64_t eocd = 0;
  bool zip64 = false;
  std::uint64_t archive_offset = 0;
  std::uint64_t declared_offset = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t entries_on_disk = 0;  // ZIP64 form only
  std::uint16_t version_made_by = 0;  // ZIP64 form only
  std::uint16_t version_needed = 0;   // ZIP64 form only
  std::uint64_t disk = 0;
  std::uint64_t directory_disk = 0;
  Bytes comment;
  Bytes extensible_data;
};

struct CandidateFailure {
  ArchiveError error;
  bool end_record_unreadable = false;  // recorded only when nothing else is
};

using CandidateResult = Result<Candidate, CandidateFailure>;

CandidateFailure checked(ArchiveError error) { return {std::move(error), false}; }

// One ZIP64 end record occurrence at q, for a locator at l.
Result<Candidate, ArchiveError> examine_zip64_record(Bytes data, std::uint64_t q, std::uint64_t l,
                                                     std::uint32_t locator_disk) {
  if (!fits(data, q, zip64_end_record_size)) return fail(ArchiveError::read_failure());
  const std::uint64_t size = load_le64(data, q + 4);
  const std::uint64_t distance = l - q;
  if (size < 44) return fail(ArchiveError::invalid("Low EOCD64 record size"));
  if (distance < 12 || size > distance - 12)
    return fail(ArchiveError::invalid("EOCD64 extends beyond EOCD64 locator"));
  if (load_le32(data, q + 20) != locator_disk)
    return fail(ArchiveError::invalid("Invalid EOCD64: inconsistency with Locator data"));
  if (12 + size != distance)
    return fail(ArchiveError::invalid("Invalid EOCD64: inconsistent length"));
  const std::uint64_t total = load_le64(data, q + 32);
  const std::uint64_t declared = load_le64(data, q + 48);
  if (q < saturating_add(declared, saturating_mul(directory_header_size, total)))
    return fail(ArchiveError::invalid("Invalid EOCD64: inconsistent number of files"));
  Candidate candidate;
  candidate.zip64 = true;
  candidate.version_made_by = load_le16(data, q + 12);
  candidate.version_needed = load_le16(data, q + 14);
  candidate.disk = load_le32(data, q + 16);
  candidate.directory_disk = load_le32(data, q + 20);
  candidate.entries_on_disk = load_le64(data, q + 24);
  candidate.entry_count = total;
  candidate.declared_offset = declared;
  candidate.extensible_data = data.subspan(q + zip64_end_record_size, size - 44);
  return candidate;
}

// The ZIP64 form of the end record at p, whose locator stands right before it.
Result<Candidate, ArchiveError> examine_zip64(Bytes data, std::uint64_t p) {
  const std::uint64_t l = p - zip64_locator_size;
  const std::uint64_t declared_record = load_le64(data, l + 8);
  if (declared_record >= l) return fail(ArchiveError::invalid("Invalid EOCD64 Locator CD offset"));
  if (load_le32(data, l + 16) > 1)
    return fail(ArchiveError::invalid("Multi-disk ZIP files are not supported"));
  const std::uint32_t locator_disk = load_le32(data, l + 4);
  std::optional<ArchiveError> last = ArchiveError::invalid("Could not find EOCD64");
  for (std::uint64_t from = declared_record;;) {
    const auto q = find_forward(data, from, l, zip64_end_signature);
    if (!q) break;
    auto record = examine_zip64_record(data, *q, l, locator_disk);
    if (record) {
      record->archive_offset = *q - declared_record;
      return record;
    }
    last = std::move(record).error();
    from = *q + 1;
  }
  return fail(std::move(*last));
}

// The ZIP32 form of the end record at p.
Result<Candidate, ArchiveError> examine_zip32(Bytes data, std::uint64_t p) {
  Candidate candidate;
  candidate.disk = load_le16(data, p + 4);
  candidate.directory_disk = load_le16(data, p + 6);
  candidate.entry_count = load_le16(data, p + 8);
  const std::uint64_t declared = load_le32(data, p + 16);
  candidate.declared_offset = declared;
  if (load_le16(data, p + 10) == 0) {
    candidate.archive_offset = declared > p ? 0 : p - declared;
    return candidate;
  }
  if (declared >= p) return fail(ArchiveError::invalid("Invalid CDFH offset in EOCD"));
  const auto header = find_forward(data, declared, p, directory_signature);
  if (!header) return fail(ArchiveError::invalid("No CDFH found"));
  candidate.archive_offset = *header - declared;
  return candidate;
}

CandidateResult examine_end_record(Bytes data, std::uint64_t p) {
  if (!fits(data, p, end_record_size)) return fail(CandidateFailure{ArchiveError::read_failure(), true});
  const std::uint16_t comment_length = load_le16(data, p + 20);
  if (!fits(data, p + end_record_size, comment_length))
    return fail(CandidateFailure{ArchiveError::invalid("EOCD comment exceeds file boundary"), true});
  const bool zip64_wanted = load_le16(data, p + 10) == 0xFFFF || load_le32(data, p + 16) == 0xFFFFFFFF;
  const bool locator_present = zip64_wanted && p >= zip64_locator_size &&
                               has_signature(data, p - zip64_locator_size, zip64_locator_signature);
  auto candidate = locator_present ? examine_zip64(data, p) : examine_zip32(data, p);
  if (!candidate) return fail(checked(std::move(candidate).error()));
  candidate->eocd = p;
  candidate->comment = data.subspan(p + end_record_size, comment_length);
  return std::move(candidate).value();
}

// One pass over the end records below `search_end`, highest first.
Result<Candidate, ArchiveError> search_pass(Bytes data, std::uint64_t search_end) {
  std::optional<ArchiveError> recorded;
  for (std::uint64_t before = search_end;;) {
    const auto p = find_backward(data, before, end_signature);
    if (!p) break;
    auto candidate = examine_end_record(data, *p);
    if (candidate) return std::move(candidate).value();
    CandidateFailure failure = std::move(candidate).error();
    if (!failure.end_record_unreadable || !recorded) recorded = std::move(failure.error);
    before = *p + 3;  // the next occurrence may overlap this one's last bytes
  }
  if (recorded) return fail(std::move(*recorded));
  return fail(ArchiveError::invalid("Could not find EOCD"));
}

// The rejection checks and the directory reading; none on success.
std::optional<EntryIndex> accept(Bytes data, const Candidate& candidate) {
  if (candidate.zip64 && candidate.entries_on_disk > candidate.entry_count) return std::nullopt;
  if (candidate.zip64 && candidate.version_needed > candidate.version_made_by) return std::nullopt;
  DirectoryLocation location;
  location.archive_offset = candidate.archive_offset;
  location.entry_count = candidate.entry_count;
  if (add_overflows(candidate.declared_offset, candidate.archive_offset, location.directory_start))
    return std::nullopt;
  if (candidate.disk != candidate.directory_disk) return std::nullopt;
  // Every record takes at least 46 bytes of the data, so a larger count could
  // never be read; refusing it up front keeps memory bounded by the data.
  if (location.entry_count > 0 &&
      (location.directory_start > data.size() ||
       location.entry_count > (data.size() - location.directory_start) / directory_header_size))
    return std::nullopt;
  auto entries = read_central_directory(data, location);
  if (!entries) return std::nullopt;
  return std::move(entries).value();
}

}  // namespace

Result<ZipArchive, ArchiveError> open_release_archive(std::span<const std::uint8_t> data) {
  std::uint64_t search_end = data.size();
  for (;;) {
    auto candidate = search_pass(data, search_end);
    if (!candidate) return fail(std::move(candidate).error());
    auto entries = accept(data, *candidate);
    if (entries) {
      const Bytes comment = candidate->comment;
      return ZipArchive(data, std::move(*entries),
                        std::string(comment.begin(), comment.end()), candidate->extensible_data);
    }
    search_end = candidate->eocd;
  }
}

}  // namespace quelby
