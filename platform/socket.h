#pragma once
// TCP sockets: name lookup, connecting with a time limit, blocking reads and
// writes bounded by socket time-outs, and the loopback listener tests use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stream_error.h"
#include "platform/system_error.h"

namespace quelby {

/// One address the resolver gave, kept as the system's own bytes.
struct SocketAddress {
  std::vector<std::uint8_t> bytes;
};

/// What a look at a socket without waiting found.
enum class PeekState { would_block, data, end_of_stream };

/// An open socket; closed when the object goes. Its operations fail with a
/// StreamError: the kind from the system's code, the text in the system's words.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != invalid_handle; }
  std::intptr_t native_handle() const { return handle_; }
  std::intptr_t release() {
    const std::intptr_t handle = handle_;
    handle_ = invalid_handle;
    return handle;
  }

  /// Fails with the system's error when the option cannot be set.
  Result<void, StreamError> set_no_delay();
  /// Sets both the receive and the send time-out; `timeout` must be positive.
  Result<void, StreamError> set_timeouts(std::chrono::milliseconds timeout);

  /// Bytes placed in `buffer` (0 at the end of the stream), or the error.
  Result<std::size_t, StreamError> receive(std::span<std::uint8_t> buffer);
  /// Writes every byte; fails with the first error.
  Result<void, StreamError> send_all(std::span<const std::uint8_t> bytes);
  /// Whether data, the end of the stream or nothing waits, without blocking;
  /// the socket is left in blocking mode. Fails with any other error.
  Result<PeekState, StreamError> peek_without_waiting();

  /// The local port of a bound socket; 0 when unknown.
  std::uint16_t local_port() const;
  /// Ends both directions, waking a thread blocked on this socket.
  void shutdown_both();
  /// Closes so that the peer sees a reset rather than an orderly end.
  void close_with_reset();
  void close();

  static constexpr std::intptr_t invalid_handle = -1;

 private:
  std::intptr_t handle_ = invalid_handle;
};

/// The addresses for `host` (a name or an IP address without brackets) in the
/// resolver's order; an IP address needs no lookup. Fails with the resolver's
/// error; an empty list when it gave none.
Result<std::vector<SocketAddress>, SystemError> resolve_host(const std::string& host,
                                                             std::uint16_t port);

/// A connected socket, or the error: kind timed_out when `timeout` ran out.
Result<Socket, StreamError> connect_socket(const SocketAddress& address,
                                           std::chrono::milliseconds timeout);

/// A socket listening on 127.0.0.1 (or ::1) at a port the system picks.
Result<Socket, SystemError> listen_loopback(bool ipv6 = false, int backlog = 16);

/// The next connection on `listener`; fails with the system's error.
Result<Socket, StreamError> accept_connection(const Socket& listener);

}  // namespace quelby
