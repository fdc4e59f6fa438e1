/*
 * Implements the same socket interface over Winsock; each failure's WSAGetLastError code becomes a
 * StreamError through kind_of and system_error. resolve_host, connect_socket and listen_loopback
 * call start_winsock, which runs WSAStartup once per process. Sockets come from new_socket, which
 * makes them non-inheritable, and accepted sockets have inheritance cleared right after accept.
 * connect_socket switches the socket to non-blocking with ioctlsocket, waits in finish_connect
 * with select until the deadline, then restores blocking mode. Later reads and writes are then
 * bounded by the millisecond time-outs from set_timeouts.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/socket.h"
#include "platform/win32_text.h"

namespace quelby {
namespace {

// Winsock must be started once per process before any socket call; the first
// socket operation does it, so callers need no start-up step of their own.
void start_winsock() {
  // A function-local static runs the lambda only once, even when threads race, so WSAStartup is
  // called once.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

StreamErrorKind kind_of(int code) {
  switch (code) {
    // Both a non-blocking call with nothing ready and a blocking call that outlasts SO_RCVTIMEO or
    // SO_SNDTIMEO count as timed_out.
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
      return StreamErrorKind::timed_out;
    case WSAEINTR:
      return StreamErrorKind::interrupted;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    // A send or receive after shutdown_both fails with WSAESHUTDOWN and counts as a lost
    // connection.
    case WSAESHUTDOWN:
      return StreamErrorKind::connection_lost;
    default:
      return StreamErrorKind::other;
  }
}

StreamError socket_error(int code) { return {kind_of(code), system_error(code).text}; }

// Must be read right after the failing call, because later Winsock calls may replace the thread's
// last error.
StreamError last_socket_error() { return socket_error(::WSAGetLastError()); }

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Maps INVALID_SOCKET to invalid_handle so that valid() detects a failed creation.
std::intptr_t handle_of(SOCKET socket) {
  return socket == INVALID_SOCKET ? Socket::invalid_handle : static_cast<std::intptr_t>(socket);
}

Result<void, StreamError> set_blocking(SOCKET socket, bool blocking) {
  // FIONBIO takes 1 for non-blocking and 0 for blocking. The mode is set every time, since the
  // call cannot report the current one.
  u_long non_blocking = blocking ? 0 : 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return fail(last_socket_error());
  return {};
}

// Sockets are inheritable by default; the game, started with inheritance on,
// must not receive them.
SOCKET new_socket(int family) {
  // WSA_FLAG_OVERLAPPED gives the same kind of socket that socket() returns, and blocking calls
  // still work on it.
  return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Waits for a non-blocking connect to finish. select, not WSAPoll: older
// systems' WSAPoll never reports a refused connection and waits out the time.
Result<void, StreamError> finish_connect(SOCKET socket, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a retry after WSAEINTR waits only for what is left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(socket_error(WSAETIMEDOUT));
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    // The remaining milliseconds become seconds and microseconds; 1500 ms is 1 s and 500000 µs.
    timeval wait{static_cast<long>(left.count() / 1000),
                 static_cast<long>((left.count() % 1000) * 1000)};
    // Winsock ignores the first argument. A refused connect shows in the exception set and a
    // completed one in the write set, and either ends the wait.
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return fail(last_socket_error());
    }
    // A return of 0 means the time ran out with the connect still pending.
    if (ready == 0) return fail(socket_error(WSAETIMEDOUT));
    int error = 0;
    int size = sizeof error;
    // Readiness only says the attempt ended. SO_ERROR holds 0 on success, or the failure's Winsock
    // code.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
      return fail(last_socket_error());
    if (error != 0) return fail(socket_error(error));
    return {};
  }
}

}  // namespace

Result<void, StreamError> Socket::set_no_delay() {
  const BOOL on = TRUE;
  if (::setsockopt(socket_of(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    return fail(last_socket_error());
  return {};
}

Result<void, StreamError> Socket::set_timeouts(std::chrono::milliseconds timeout) {
  // Winsock takes the time-outs as whole milliseconds in a DWORD.
  const DWORD ms = timeout.count() > 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<DWORD>(timeout.count());
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(socket_of(handle_), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms),
                     sizeof ms) != 0)
      return fail(last_socket_error());
  }
  return {};
}

Result<std::size_t, StreamError> Socket::receive(std::span<std::uint8_t> buffer) {
  // recv takes an int length, so a larger buffer is read at most INT_MAX bytes at a time, which
  // the caller sees as a short read.
  const int size = buffer.size() > INT_MAX ? INT_MAX : static_cast<int>(buffer.size());
  const int got = ::recv(socket_of(handle_), reinterpret_cast<char*>(buffer.data()), size, 0);
  if (got == SOCKET_ERROR) return fail(last_socket_error());
  return static_cast<std::size_t>(got);
}

Result<void, StreamError> Socket::send_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Each call offers at most INT_MAX bytes; the loop sends whatever remains after each partial
    // send.
    const int size = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    // No MSG_NOSIGNAL flag is needed, because Winsock raises no signal when the peer has gone.
    const int sent = ::send(socket_of(handle_), reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (sent == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return fail(last_socket_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<PeekState, StreamError> Socket::peek_without_waiting() {
  const SOCKET socket = socket_of(handle_);
  // The socket is non-blocking only around the one-byte MSG_PEEK, which leaves the byte queued for
  // the next receive.
  if (auto set = set_blocking(socket, false); !set) return fail(std::move(set).error());
  char byte = 0;
  const int got = ::recv(socket, &byte, 1, MSG_PEEK);
  // The code is taken before set_blocking, because the ioctlsocket call there may change it.
  const int code = ::WSAGetLastError();
  if (auto set = set_blocking(socket, true); !set) return fail(std::move(set).error());
  if (got > 0) return PeekState::data;
  if (got == 0) return PeekState::end_of_stream;
  // Nothing is queued on a live connection; any other code is returned as an error.
  if (code == WSAEWOULDBLOCK) return PeekState::would_block;
  return fail(socket_error(code));
}

std::uint16_t Socket::local_port() const {
  sockaddr_storage address{};
  int size = sizeof address;
  // listen_loopback binds port 0, so getsockname reports the port the system chose.
  if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

void Socket::shutdown_both() {
  // SD_BOTH makes a thread blocked in recv on this socket return; the socket stays open until
  // close.
  if (valid()) ::shutdown(socket_of(handle_), SD_BOTH);
}

void Socket::close_with_reset() {
  if (!valid()) return;
  // Lingering on with a zero time makes closesocket drop unsent data and send a reset.
  linger abort_on_close{1, 0};
  ::setsockopt(socket_of(handle_), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
  close();
}

void Socket::close() {
  // release marks the object invalid first, so a later close or the destructor does nothing.
  if (valid()) ::closesocket(socket_of(release()));
}

Result<std::vector<SocketAddress>, SystemError> resolve_host(const std::string& host,
                                                             std::uint16_t port) {
  // GetAddrInfoW needs Winsock started.
  start_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring service = std::to_wstring(port);
  // The resolver's codes are Winsock error codes with messages of their own.
  const int status = ::GetAddrInfoW(win32::to_wide(host).c_str(), service.c_str(), &hints, &found);
  // Any nonzero status is a Winsock code and goes straight to system_error.
  if (status != 0) return fail(system_error(status));
  std::vector<SocketAddress> addresses;
  // Each address is copied as ai_addrlen raw bytes, so the list outlives FreeAddrInfoW.
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
    addresses.push_back({{bytes, bytes + entry->ai_addrlen}});
  }
  ::FreeAddrInfoW(found);
  return addresses;
}

Result<Socket, StreamError> connect_socket(const SocketAddress& address,
                                           std::chrono::milliseconds timeout) {
  start_winsock();
  const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
  // On any early return below, the Socket's destructor closes the new socket.
  Socket socket(handle_of(new_socket(target->sa_family)));
  if (!socket.valid()) return fail(last_socket_error());
  const SOCKET raw = socket_of(socket.native_handle());
  if (auto set = set_blocking(raw, false); !set) return fail(std::move(set).error());
  if (::connect(raw, target, static_cast<int>(address.bytes.size())) != 0) {
    // Winsock reports a non-blocking connect that has started as WSAEWOULDBLOCK.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return fail(last_socket_error());
    if (auto done = finish_connect(raw, timeout); !done) return fail(std::move(done).error());
  }
  // Blocking mode is restored so that receive and send_all block up to the set time-outs.
  if (auto set = set_blocking(raw, true); !set) return fail(std::move(set).error());
  return socket;
}

Result<Socket, SystemError> listen_loopback(bool ipv6, int backlog) {
  start_winsock();
  Socket socket(handle_of(new_socket(ipv6 ? AF_INET6 : AF_INET)));
  // The error goes straight to system_error, because this function fails with a SystemError.
  if (!socket.valid()) return fail(system_error(::WSAGetLastError()));
  const SOCKET raw = socket_of(socket.native_handle());
  int bound = 0;
  // The zeroed address leaves the port at 0, so the system picks a free one.
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // When bind fails, listen is not called, so the last error is still bind's.
  if (bound != 0 || ::listen(raw, backlog) != 0) return fail(system_error(::WSAGetLastError()));
  return socket;
}

Result<Socket, StreamError> accept_connection(const Socket& listener) {
  for (;;) {
    // accept takes no inheritance flag, so inheritance is cleared on the new socket right
    // afterwards.
    const SOCKET accepted = ::accept(socket_of(listener.native_handle()), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
      return Socket(handle_of(accepted));
    }
    // An interrupted accept is retried; any other error is returned.
    if (::WSAGetLastError() != WSAEINTR) return fail(last_socket_error());
  }
}

}  // namespace quelby
