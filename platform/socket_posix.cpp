/*
 * Implements the socket interface over POSIX calls. Each failing call's errno becomes a
 * StreamError, with its kind from kind_of and its text from system_error. connect_socket makes the
 * new socket non-blocking, starts connect, waits in finish_connect with poll until the deadline,
 * then makes the socket blocking again. After that, receive and send_all block only as long as the
 * time-outs from set_timeouts allow. peek_without_waiting uses the same non-blocking toggle around
 * a one-byte MSG_PEEK. Created and accepted sockets carry SOCK_CLOEXEC, so programs the process
 * executes do not keep them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace quelby {
namespace {

// Maps an errno value to the kind callers act on. A blocking call that outlasts SO_RCVTIMEO or
// SO_SNDTIMEO fails with EAGAIN or EWOULDBLOCK, so these count as timed_out, as does ETIMEDOUT. A
// peer that dropped the link is connection_lost, and anything else is other.
StreamErrorKind kind_of(int code) {
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT: return StreamErrorKind::timed_out;
    case EINTR: return StreamErrorKind::interrupted;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return StreamErrorKind::connection_lost;
    default: return StreamErrorKind::other;
  }
}

// The kind and the text both come from the one code passed in.
StreamError socket_error(int code) { return {kind_of(code), system_error(code).text}; }

// Must run right after the failing call, before anything else can overwrite errno.
StreamError last_socket_error() { return socket_error(errno); }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Writes the flags back only when O_NONBLOCK has to change, so a socket already in the wanted mode
// costs one fcntl call.
Result<void, StreamError> set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(last_socket_error());
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return fail(last_socket_error());
  return {};
}

// Waits for a non-blocking connect to finish; its result is then in SO_ERROR.
Result<void, StreamError> finish_connect(int fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a restart after EINTR waits only for the time that is left, not
  // for the full time-out again.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounding up keeps a fraction of a millisecond from becoming a zero-length poll that returns
    // at once; 2.3 ms left gives a 3 ms wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A spent deadline reports ETIMEDOUT, so kind_of gives timed_out as the header promises.
    if (left.count() <= 0) return fail(socket_error(ETIMEDOUT));
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(last_socket_error());
    }
    // A return of 0 means the time ran out while the connect was still pending.
    if (ready == 0) return fail(socket_error(ETIMEDOUT));
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says the attempt ended, not that it succeeded. SO_ERROR holds 0 on success,
    // or the failure's code, which kind_of then classifies.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return fail(last_socket_error());
    if (error != 0) return fail(socket_error(error));
    return {};
  }
}

}  // namespace

Result<void, StreamError> Socket::set_no_delay() {
  const int on = 1;
  if (::setsockopt(fd_of(handle_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
    return fail(last_socket_error());
  }
  return {};
}

Result<void, StreamError> Socket::set_timeouts(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  // Splits milliseconds into seconds and microseconds; 2500 ms becomes 2 s and 500000 µs.
  timeval value{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  // Both options get the same value. A failure on the receive option returns before the send
  // option is set.
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd_of(handle_), SOL_SOCKET, option, &value, sizeof value) < 0) {
      return fail(last_socket_error());
    }
  }
  return {};
}

Result<std::size_t, StreamError> Socket::receive(std::span<std::uint8_t> buffer) {
  // A result of 0 is the peer's orderly end and comes back as 0 bytes. A read that outlasts
  // SO_RCVTIMEO fails with EAGAIN, whose kind is timed_out.
  const ssize_t got = ::recv(fd_of(handle_), buffer.data(), buffer.size(), 0);
  if (got < 0) return fail(last_socket_error());
  return static_cast<std::size_t>(got);
}

Result<void, StreamError> Socket::send_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away must give EPIPE, not end the process.
    const ssize_t sent = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(last_socket_error());
    }
    // send may take fewer bytes than offered, so only the rest is sent again; 10 bytes with 4 sent
    // leaves 6.
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<PeekState, StreamError> Socket::peek_without_waiting() {
  const int fd = fd_of(handle_);
  // The socket is non-blocking only around the peek, so recv returns at once. MSG_PEEK leaves the
  // byte queued for the next receive.
  if (auto set = set_blocking(fd, false); !set) return fail(std::move(set).error());
  std::uint8_t byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK);
  // errno is saved first because the fcntl calls in set_blocking may overwrite it.
  const int code = errno;
  if (auto set = set_blocking(fd, true); !set) return fail(std::move(set).error());
  if (got > 0) return PeekState::data;
  if (got == 0) return PeekState::end_of_stream;
  if (code == EAGAIN || code == EWOULDBLOCK) return PeekState::would_block;
  return fail(socket_error(code));
}

// listen_loopback binds port 0, so getsockname is how the port the system chose is learned.
std::uint16_t Socket::local_port() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &size) < 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

void Socket::shutdown_both() {
  // SHUT_RDWR makes a thread blocked in recv on this socket return; the descriptor stays open
  // until close.
  if (valid()) ::shutdown(fd_of(handle_), SHUT_RDWR);
}

void Socket::close_with_reset() {
  if (!valid()) return;
  // Lingering on with a zero time makes close drop unsent data and send a reset.
  linger abort_on_close{1, 0};
  ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

void Socket::close() {
  // release marks the object invalid first, so a second close or the destructor does nothing.
  if (valid()) ::close(fd_of(release()));
}

Result<std::vector<SocketAddress>, SystemError> resolve_host(const std::string& host,
                                                             std::uint16_t port) {
  // AF_UNSPEC asks for both IPv4 and IPv6 addresses. The stream and TCP hints give each address
  // once rather than once per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // With EAI_SYSTEM the cause is in errno, not in the status.
  if (status == EAI_SYSTEM) return fail(last_system_error());
  // The resolver's own codes are not errno values; its text alone is the message.
  if (status != 0) return fail(SystemError{0, ::gai_strerror(status)});
  std::vector<SocketAddress> addresses;
  // Each entry's sockaddr is copied as ai_addrlen raw bytes, so the list outlives freeaddrinfo;
  // connect_socket reads the bytes back as a sockaddr.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
    addresses.push_back({{bytes, bytes + entry->ai_addrlen}});
  }
  ::freeaddrinfo(found);
  return addresses;
}

Result<Socket, StreamError> connect_socket(const SocketAddress& address,
                                           std::chrono::milliseconds timeout) {
  const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
  // A failed socket call gives -1, which equals invalid_handle, so valid() catches it. On every
  // early return below, the Socket's destructor closes the descriptor.
  Socket socket(::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket.valid()) return fail(last_socket_error());
  const int fd = fd_of(socket.native_handle());
  // A non-blocking connect lets finish_connect bound the wait by `timeout`.
  if (auto set = set_blocking(fd, false); !set) return fail(std::move(set).error());
  if (::connect(fd, target, static_cast<socklen_t>(address.bytes.size())) < 0) {
    // EINPROGRESS means the attempt has started. A connect that completes at once skips the wait.
    if (errno != EINPROGRESS) return fail(last_socket_error());
    if (auto done = finish_connect(fd, timeout); !done) return fail(std::move(done).error());
  }
  // Blocking mode is restored because receive and send_all rely on blocking calls bounded by the
  // socket time-outs.
  if (auto set = set_blocking(fd, true); !set) return fail(std::move(set).error());
  return socket;
}

Result<Socket, SystemError> listen_loopback(bool ipv6, int backlog) {
  Socket socket(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket.valid()) return fail(last_system_error());
  const int fd = fd_of(socket.native_handle());
  int bound = 0;
  // The zeroed address leaves the port at 0, so the system picks a free one.
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // When bind fails, listen is not called, and errno still holds bind's code.
  if (bound < 0 || ::listen(fd, backlog) < 0) return fail(last_system_error());
  return socket;
}

Result<Socket, StreamError> accept_connection(const Socket& listener) {
  for (;;) {
    // Null address arguments skip reporting the peer's address.
    const int fd = ::accept4(fd_of(listener.native_handle()), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    // A signal that interrupts accept leads to a retry.
    if (errno != EINTR) return fail(last_socket_error());
  }
}

}  // namespace quelby
