#pragma once
// Rows that show what a client makes of a connection its server resets.
//
// Windows and Linux keep a reset for the client's next read, whenever it
// comes. Wine loses one that arrives before the read begins: its server reads
// the socket's pending error (SO_ERROR, which Linux then clears) as soon as the
// reset arrives, and the read finds a plain end of the stream. A reset that
// arrives while the read waits is reported. No server can tell when the
// client's read has begun, so under Wine the server waits a moment before it
// resets, and a row whose client still saw the end is played again.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/host_command.h"

namespace quelby::test {

/// Under Wine, waits a moment before a server resets a connection, so that the
/// client's read has most likely begun; elsewhere returns at once.
inline void let_the_read_begin() {
  if (running_under_wine()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

/// The outcome of `attempt`, which plays one fresh connection that its server
/// resets and gives what the client made of it. Under Wine an attempt whose
/// outcome is `lost_reset` (the client's words for the end of the stream) is
/// made again, a bounded number of times; any other outcome stands. Elsewhere
/// the first attempt stands.
inline std::string outcome_of_reset(const std::function<std::string()>& attempt,
                                    const std::string& lost_reset) {
  // Without the wait, a loaded machine lost up to nine resets of a row in a
  // row; with it, none in 320 runs. Twelve would mean it is never reported.
  constexpr int wine_attempts = 12;
  std::string outcome = attempt();
  for (int made = 1; made < wine_attempts && outcome == lost_reset && running_under_wine(); ++made)
    outcome = attempt();
  return outcome;
}

}  // namespace quelby::test
