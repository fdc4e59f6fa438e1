#include "launcher/install/installer.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "launcher/install/build_marker.h"
#include "launcher/install/install_path.h"
#include "launcher/install/zip/zip_archive.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace quelby {
namespace {

constexpr std::string_view unsafe_path_text = "unsafe path in update";

// Only the name's last character tells a folder entry from a file.
bool names_folder(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Writes the entry's bytes beside `target` and moves them over it; the failure
// text names the target, never the copy.
Result<void, std::string> place_file(const OpenedEntry& entry, const std::string& target,
                                     FileMode mode, EntryBuffer& buffer) {
  const std::string parent = target.substr(0, target.rfind(path_separator()));
  if (auto made = create_directories(parent); !made)
    return fail(describe_file_error(target, made.error().text));
  // One buffer serves every entry, so its pages are touched once rather than
  // once per entry.
  auto data = read_entry(entry, buffer);
  if (!data) return fail(describe_file_error(target, data.error()));
  const std::string copy = target + ".new";
  if (auto written = write_file(copy, *data, mode); !written)
    return fail(describe_file_error(target, written.error().text));
  // On Windows the platform layer retries an access-denied replace once
  // through the copy's own handle.
  if (auto moved = rename_replacing(copy, target); !moved)
    return fail(describe_file_error(target, moved.error().text));
  return {};
}

// Installs the entry at `index`, or skips it when it names a folder or lies
// at the archive's top level.
Result<void, std::string> install_entry(ZipArchive& archive, std::size_t index,
                                        const std::string& game_dir, EntryBuffer& buffer) {
  // Every entry must open, also one that is skipped afterwards.
  auto entry = open_entry(archive, index);
  if (!entry) return fail(entry.error().text());
  const std::optional<std::string> safe = safe_path(entry->name());
  if (!safe) return fail(std::string(unsafe_path_text));
  const EntryPlace place = place_entry(*safe, path_separator());
  if (place.relative.empty() || names_folder(entry->name())) return {};
  if (place.escapes) return fail(std::string(unsafe_path_text));
  // Joined as text: a component never replaces what stands before it.
  const std::string target = game_dir + path_separator() + place.relative;
  // The game must be startable where the system keeps execute bits.
  return place_file(*entry, target,
                    place.game_executable ? FileMode::executable : FileMode::normal, buffer);
}

}  // namespace

UpdateOutcome install_release_archive(std::span<const std::uint8_t> archive,
                                      const std::string& game_dir, std::uint64_t build) {
  auto opened = open_release_archive(archive);
  if (!opened) return UpdateOutcome::failure(opened.error().text());
  if (auto made = create_directories(game_dir); !made)
    return UpdateOutcome::failure(std::move(made.error().text));
  EntryBuffer buffer(*opened);
  for (std::size_t index = 0; index < opened->entry_count(); ++index) {
    if (auto installed = install_entry(*opened, index, game_dir, buffer); !installed)
      return UpdateOutcome::failure(std::move(installed.error()));
  }
  const std::string game_exe_path = join_path(game_dir, game_executable_name);
  if (!path_present(game_exe_path))
    return UpdateOutcome::failure(to_valid_utf8(game_exe_path) + " missing after the update");
  // Written last and directly, so an install cut short keeps the old number.
  if (auto written = write_build_marker(game_dir, build); !written)
    return UpdateOutcome::failure(std::move(written.error().text));
  return UpdateOutcome::success();
}

}  // namespace quelby
