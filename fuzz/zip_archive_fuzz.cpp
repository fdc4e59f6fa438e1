// Opens bytes as a release archive held in memory and walks it as the
// installer does: every entry opened, its name made a safe path and placed
// below the game folder, its data read to the end and checked against its CRC.
// Unlike the installer it goes on past a failed entry, to reach the later ones.
// The installer's own read, which decodes in one call where it can, must agree
// with the step-by-step read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "launcher/install/install_path.h"
#include "launcher/install/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that a read past the end is caught even
  // where the fuzzer's own buffer would allow it.
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto archive = quelby::open_release_archive(std::span<const std::uint8_t>(bytes));
  if (!archive) {
    volatile std::size_t shown = archive.error().text().size();
    (void)shown;
    return 0;
  }
  std::vector<std::uint8_t> buffer;
  quelby::EntryBuffer entries(*archive);
  for (std::size_t index = 0; index < archive->entry_count(); ++index) {
    auto entry = quelby::open_entry(*archive, index);
    if (!entry) {
      volatile std::size_t shown = entry.error().text().size();
      (void)shown;
      continue;
    }
    if (const auto safe = quelby::safe_path(entry->name())) {
      for (const char separator : {'/', '\\'}) {
        const quelby::EntryPlace place = quelby::place_entry(*safe, separator);
        volatile std::size_t seen = place.relative.size();
        (void)seen;
      }
    }
    buffer.clear();
    const auto read = quelby::read_entry_to_end(*entry, buffer);
    if (read && *read != buffer.size()) std::abort();  // the count is what was appended
    const auto whole = quelby::read_entry(*entry, entries);
    if (whole && read) {
      if (!std::equal(whole->begin(), whole->end(), buffer.begin(), buffer.end())) std::abort();
    } else if (!whole && (read || whole.error() != read.error())) {
      std::abort();
    } else if (whole && read.error() != "corrupt deflate stream") {
      // The one-call decoder takes a few streams the step-by-step one refuses
      // as corrupt (more code lengths than DEFLATE allows, for one); nothing else.
      std::abort();
    }
  }
  return 0;
}
