#pragma once

#include <string>

#include "base/result.h"
#include "platform/system_error.h"

namespace quelby {

/// Starts `program` (made absolute against the current folder, no search)
/// with no arguments, `working_dir` as its folder, and this process's
/// environment and standard handles. Does not wait for it.
Result<void, SystemError> start_program(const std::string& program,
                                        const std::string& working_dir);

}  // namespace quelby
