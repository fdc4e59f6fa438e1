#pragma once
// Rows that show what a client makes of a connection its server resets.

#include <functional>
#include <string>

#include "tests/support/host_command.h"

namespace quelby::test {

/// The outcome of `attempt`, which plays one fresh connection that its server
/// resets and gives what the client made of it.
///
/// Windows and Linux keep a reset for the client's next read. Wine loses one
/// that arrives before the read begins: its server reads the socket's pending
/// error (SO_ERROR, which Linux clears) as soon as the reset arrives, and the
/// read then finds a plain end of the stream. A reset that arrives while the
/// read waits is reported. No server can tell when the client's read has
/// begun, so under Wine an attempt whose outcome is `lost_reset`, the client's
/// words for that end, is made again, a bounded number of times; any other
/// outcome stands. Elsewhere the first attempt stands.
inline std::string outcome_of_reset(const std::function<std::string()>& attempt,
                                    const std::string& lost_reset) {
  // A loaded machine loses about one reset in six; twelve losses in a row
  // would mean the reset is never reported.
  constexpr int wine_attempts = 12;
  std::string outcome = attempt();
  for (int made = 1; made < wine_attempts && outcome == lost_reset && running_under_wine(); ++made)
    outcome = attempt();
  return outcome;
}

}  // namespace quelby::test
