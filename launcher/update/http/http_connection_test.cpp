#include "launcher/update/http/http_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/update/tls/tls_stream.h"
#include "tests/support/os_codes.h"
#include "tests/support/scripted_server.h"

namespace quelby {
namespace {

using namespace std::chrono_literals;

SocketAddress loopback_address(std::uint16_t port) {
  auto addresses = resolve_host("127.0.0.1", port);
  EXPECT_TRUE(addresses && addresses->size() == 1);
  return addresses->front();
}

TEST(ConnectAddresses, TriesAddressesInOrderWithinTheConnectionTime) {
  auto answering = listen_loopback();
  ASSERT_TRUE(answering);
  const test::FullListener silent_listener;
  const SocketAddress silent = loopback_address(silent_listener.port());
  const SocketAddress good = loopback_address(answering->local_port());
  const SocketAddress refused = loopback_address(test::unused_loopback_port());

  struct Case {
    const char* name;
    std::vector<SocketAddress> addresses;
    std::chrono::milliseconds time;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Time enough that a busy machine still connects; the silent address
      // takes half of it.
      {"one that answers", {good}, 2s, "connected"},
      // Given all of the time, the silent address would leave none for the next.
      {"a silent address, then one that answers", {silent, good}, 2s, "connected"},
      {"a refused address, then one that answers", {refused, good}, 2s, "connected"},
      {"a single silent address",
       {silent},
       300ms,
       "Connection Failed: Connect error: connection timed out"},
      {"two silent addresses",
       {silent, silent},
       300ms,
       "Connection Failed: Connect error: connection timed out"},
      {"refused, then silent",
       {refused, silent},
       300ms,
       "Connection Failed: Connect error: connection timed out"},
      // The refusal must come within the half the silent address leaves.
      {"silent, then refused",
       {silent, refused},
       2s,
       "Connection Failed: Connect error: " + test::os_text(test::os_code::connection_refused)},
      {"no time left", {good}, 0ms, "Network Error: timed out reading response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect_addresses(c.addresses, Clock::now() + c.time);
    EXPECT_EQ(socket ? "connected" : socket.error().text(), c.expected);
  }
}

TEST(ConnectionPool, KeepsOneIdleConnectionPerSchemeHostAndPort) {
  const ConnectionKey first{"https", "releases.test", 443};
  struct Case {
    const char* name;
    ConnectionKey second;
    std::vector<std::string> taken;  // taken for the first key until none is left, then the second
  };
  const std::vector<Case> cases = {
      {"same scheme, host and port: the later one replaces the earlier", first, {"second"}},
      {"other scheme", {"http", "releases.test", 443}, {"first", "second"}},
      {"other host", {"https", "mirror.test", 443}, {"first", "second"}},
      {"other port", {"https", "releases.test", 8443}, {"first", "second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionPool pool;
    auto earlier = std::make_unique<Connection>(first, Socket(), nullptr);
    auto later = std::make_unique<Connection>(c.second, Socket(), nullptr);
    const Connection* const names[] = {earlier.get(), later.get()};
    pool.put(std::move(earlier));
    pool.put(std::move(later));
    std::vector<std::string> taken;
    for (const ConnectionKey& key : {first, c.second}) {
      while (const auto connection = pool.take(key))
        taken.push_back(connection.get() == names[0] ? "first" : "second");
    }
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
}  // namespace quelby
