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

#include "platform/socket.h"
#include "tests/support/host_command.h"

namespace quelby::test {

/// Closes `socket` with a reset; under Wine only after a moment, so that the
/// client's read has most likely begun.
inline void reset_for_the_read(Socket& socket) {
  if (running_under_wine()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  socket.close_with_reset();
}

/// The outcome of `attempt`, which plays one fresh connection and gives what
/// the client made of it. For a row whose server resets, `lost_reset` is the
/// client's words for the end of the stream: under Wine an attempt with that
/// outcome is made again, a bounded number of times; any other outcome stands.
/// Elsewhere, and for a row with an empty `lost_reset`, the first attempt stands.
inline std::string outcome_of(const std::function<std::string()>& attempt,
                              const std::string& lost_reset) {
  // Without the wait, a loaded machine lost up to nine resets of a row in a
  // row; with it, none in 320 runs. Twelve would mean it is never reported.
  constexpr int wine_attempts = 12;
  std::string outcome = attempt();
  if (lost_reset.empty()) return outcome;
  for (int made = 1; made < wine_attempts && outcome == lost_reset && running_under_wine(); ++made)
    outcome = attempt();
  return outcome;
}

}  // namespace quelby::test
