#pragma once
// The process's standard output and input as the launcher's console.

#include <string_view>

#include "base/console.h"

namespace quelby {

/// Makes the process ready for the console and sockets (no signal on a
/// closed pipe; UTF-8 output on Windows).
void prepare_process();

/// The console over the process's standard output and input.
Console& standard_console();

/// Writes `text` to standard output at once. Without a standard output the
/// text is discarded.
void write_stdout(std::string_view text);

/// Reads standard input up to and including the first line feed, or to its
/// end, and discards it. Read errors end the read silently.
void read_stdin_line();

}  // namespace quelby
