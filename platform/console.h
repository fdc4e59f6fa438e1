#pragma once

#include <string_view>

namespace quelby {

/// Makes the process ready for the console and sockets (no signal on a
/// closed pipe; UTF-8 output on Windows).
void prepare_process();

/// Writes `text` to standard output at once. Without a standard output the
/// text is discarded.
void write_stdout(std::string_view text);

/// Reads standard input up to and including the first line feed, or to its
/// end, and discards it. Read errors end the read silently.
void read_stdin_line();

}  // namespace quelby
