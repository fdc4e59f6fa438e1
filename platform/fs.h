#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/system_error.h"

namespace quelby {

/// True when the file system gives the path's metadata (links followed);
/// every failure counts as absent. Opens and creates nothing.
bool path_present(const std::string& path);

/// Creates the folder and every missing parent; an existing folder is fine.
Result<void, SystemError> create_directories(const std::string& path);

/// The whole file's bytes.
Result<std::string, SystemError> read_file(const std::string& path);

enum class FileMode { normal, executable };

/// Creates or truncates the file and writes all bytes, then closes it.
/// A write that reports nothing written fails with code 0 and the text
/// "failed to write whole buffer".
Result<void, SystemError> write_file(const std::string& path,
                                     std::span<const std::uint8_t> bytes,
                                     FileMode mode = FileMode::normal);

/// Renames `from` to `to`, replacing an existing `to`. On Windows a move refused
/// with access denied (5) is tried once more through `from`'s own handle (opened
/// for delete, reparse points not followed, read/write/delete shared; renamed with
/// replace-if-exists and POSIX semantics); that failing gives 145 when the system
/// says the folder is not empty, else the access-denied error.
Result<void, SystemError> rename_replacing(const std::string& from,
                                           const std::string& to);

}  // namespace quelby
