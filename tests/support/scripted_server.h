#pragma once
// A loopback server that plays a script on each connection it accepts: it
// reads requests (recording their bytes), sends any bytes at once or one at a
// time, stalls, closes or resets. Accepted sockets are wrapped by a channel
// factory, so a TLS server can play the same scripts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace quelby::test {

/// One action of the server on a connection.
struct ServerStep {
  enum class Kind { read_request, send, send_repeated, trickle, stall, close, reset };
  Kind kind = Kind::close;
  std::string bytes;
  std::uint64_t count = 0;            // send_repeated: how many times `bytes` goes out
  std::chrono::milliseconds pause{};  // trickle: between two bytes
};

/// Reads up to the empty line that ends a request head, recording it.
ServerStep read_request();
/// Sends `bytes` in one write.
ServerStep send_bytes(std::string bytes);
/// Sends `bytes` `count` times in a row (large bodies without holding them).
ServerStep send_repeated(std::string bytes, std::uint64_t count);
/// Sends `bytes` one at a time with `pause` between them.
ServerStep trickle(std::string bytes, std::chrono::milliseconds pause);
/// Sends nothing more and waits until the client goes away.
ServerStep stall();
/// Ends the connection in order (after the script's last step this happens anyway).
ServerStep close_connection();
/// Ends the connection with a reset (reset_for_the_read).
ServerStep reset_connection();

using ConnectionScript = std::vector<ServerStep>;

/// Reads one request, then sends `bytes` in one write.
ConnectionScript respond(std::string bytes);

/// A loopback port that nothing listens on: taken from the system, then let go.
std::uint16_t unused_loopback_port();

/// A listener on 127.0.0.1 whose queue is full, so that a further connection
/// is never answered.
class FullListener {
 public:
  FullListener();
  std::uint16_t port() const { return port_; }

 private:
  Socket listener_;
  std::vector<Socket> queued_;
  std::uint16_t port_ = 0;
};

/// The server's side of one accepted connection.
class ServerChannel {
 public:
  virtual ~ServerChannel() = default;
  /// Bytes received; 0 at the end of the stream or on any error.
  virtual std::size_t receive(std::span<std::uint8_t> buffer) = 0;
  /// False once the peer is gone.
  virtual bool send(std::span<const std::uint8_t> bytes) = 0;
  /// Ends in order (a TLS channel sends its closing alert first).
  virtual void close() = 0;
  /// Ends with a reset, without any closing alert (reset_for_the_read).
  virtual void reset() = 0;
  /// Wakes a thread blocked in `receive` or `send`; called from another thread.
  virtual void interrupt() = 0;
};

/// Makes the channel for an accepted socket; null drops the connection.
using ChannelFactory = std::function<std::unique_ptr<ServerChannel>(Socket)>;

/// A channel that is the plain TCP socket.
std::unique_ptr<ServerChannel> plain_channel(Socket socket);

class LoopbackServer {
 public:
  /// Listens on 127.0.0.1 (or ::1); the n-th accepted connection plays
  /// `scripts[n]`, later ones are closed at once.
  explicit LoopbackServer(std::vector<ConnectionScript> scripts,
                          ChannelFactory factory = plain_channel, bool ipv6 = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>" (or "http://[::1]:<port>").
  std::string origin(std::string_view scheme = "http") const;
  /// The request bytes each accepted connection received, in accept order.
  std::vector<std::string> requests() const;
  /// How many connections have been accepted so far.
  std::size_t connections() const;
  /// Waits until every accepted connection has played its script to the end.
  void wait_idle() const;

 private:
  void accept_loop();
  void serve(std::size_t index, Socket socket);
  /// Plays the script; returns whether it asked for a reset at the end.
  bool play(std::size_t index, ServerChannel& channel);

  std::vector<ConnectionScript> scripts_;
  ChannelFactory factory_;
  bool ipv6_;
  Socket listener_;
  std::uint16_t port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<ServerChannel*> open_;  // channels still playing, to interrupt at the end
  std::size_t playing_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace quelby::test
