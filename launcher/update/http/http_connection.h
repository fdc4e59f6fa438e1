#pragma once
// One connection to a server (plain TCP or TLS over it) with its receive
// buffer, the connection step that opens it, and the store of idle ones.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "launcher/update/http/http_error.h"
#include "launcher/update/http/url.h"
#include "launcher/update/release_settings.h"
#include "platform/socket.h"

namespace quelby {

class TlsSettings;
class TlsStream;

using Clock = std::chrono::steady_clock;

/// The text of a read that found the request's deadline already passed.
inline constexpr const char* deadline_passed_text = "timed out reading response";

/// Idle connections are kept per scheme, host and port.
struct ConnectionKey {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const ConnectionKey&, const ConnectionKey&) = default;
};

class Connection {
 public:
  static constexpr std::size_t buffer_size = 8192;

  Connection(ConnectionKey key, Socket socket, std::unique_ptr<TlsStream> tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const ConnectionKey& key() const { return key_; }

  /// Bytes placed in `buffer` from the receive buffer, refilled when empty
  /// (a large read bypasses it); 0 at the end of the stream.
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> buffer, Clock::time_point deadline);

  /// The buffered bytes, refilled first when none are left; empty at the end
  /// of the stream. Call `consume` for what was used.
  Result<std::span<const std::uint8_t>, StreamError> fill(Clock::time_point deadline);
  void consume(std::size_t count) { start_ += count; }

  /// Writes every byte; fails with the first error.
  Result<void, StreamError> write_all(std::span<const std::uint8_t> bytes,
                                      Clock::time_point deadline);

  /// Whether the idle connection is still usable without waiting: data or the
  /// end of the stream means it is not. Fails with the test's own error.
  Result<PeekState, StreamError> peek();

 private:
  Result<std::size_t, StreamError> receive(std::span<std::uint8_t> buffer,
                                           Clock::time_point deadline);
  /// Sets the socket's time-outs so that a wait starting now ends by
  /// `deadline`, unless the ones already set do; `exact` sets them to all the
  /// time left, with no margin.
  Result<void, StreamError> bound_waits(Clock::time_point deadline, bool exact);

  ConnectionKey key_;
  Socket socket_;
  std::unique_ptr<TlsStream> tls_;  // borrows socket_; destroyed first
  std::array<std::uint8_t, buffer_size> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // What the socket's time-outs were last set for: the deadline, whether a
  // margin was kept off them, and until when a new wait still ends in time.
  Clock::time_point timeouts_deadline_{};
  bool timeouts_short_ = false;
  Clock::time_point timeouts_serve_until_{};
};

/// The key an URL's connection is kept under.
ConnectionKey connection_key(const Url& url);

/// A socket connected to the first of `addresses`, tried in order, that
/// accepts before `connect_deadline`; with several addresses each attempt may
/// wait half of the time then left. Fails with the transport failure, URL unset.
Result<Socket, TransportError> connect_addresses(const std::vector<SocketAddress>& addresses,
                                                 Clock::time_point connect_deadline);

/// A new connection for `url`: lookup, connect, no-delay, time-outs and, for
/// "https", the TLS handshake. Fails with the transport failure, URL unset.
Result<std::unique_ptr<Connection>, TransportError> open_connection(const Url& url,
                                                                    const ReleaseSettings& settings,
                                                                    const TlsSettings* tls,
                                                                    Clock::time_point deadline);

/// Idle connections: at most one per key, at most 100 in all.
class ConnectionPool {
 public:
  static constexpr std::size_t max_idle = 100;

  /// Keeps `connection` for reuse, dropping an older one of the same key or,
  /// when full, the oldest of all.
  void put(std::unique_ptr<Connection> connection);
  /// A kept connection for `key`, or null.
  std::unique_ptr<Connection> take(const ConnectionKey& key);

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<Connection>> idle_;
};

/// The whole milliseconds left until `deadline`, rounded up; 0 when passed.
std::chrono::milliseconds time_left(Clock::time_point deadline);

}  // namespace quelby
