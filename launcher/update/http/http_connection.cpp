#include "launcher/update/http/http_connection.h"

#include <algorithm>
#include <cstring>

#include "launcher/update/tls/tls_stream.h"

namespace quelby {
namespace {

// Setting the time-outs is a system call per direction, and a download makes
// thousands of reads: they are set this much short of the time left, and serve
// every read that starts within this much of being set.
constexpr std::chrono::milliseconds timeout_margin{100};

}  // namespace

std::chrono::milliseconds time_left(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

Connection::Connection(ConnectionKey key, Socket socket, std::unique_ptr<TlsStream> tls)
    : key_(std::move(key)), socket_(std::move(socket)), tls_(std::move(tls)) {}

Connection::~Connection() {
  tls_.reset();
  socket_.close();
}

Result<void, StreamError> Connection::bound_waits(Clock::time_point deadline, bool exact) {
  const auto now = Clock::now();
  if (!exact && deadline == timeouts_deadline_ && now <= timeouts_serve_until_) return {};
  const auto left = time_left(deadline);
  if (left.count() <= 0) return fail(StreamError{StreamErrorKind::timed_out, deadline_passed_text});
  const bool short_by_margin = !exact && left > 2 * timeout_margin;
  timeouts_deadline_ = {};
  if (auto set = socket_.set_timeouts(short_by_margin ? left - timeout_margin : left); !set)
    return set;
  timeouts_deadline_ = deadline;
  timeouts_short_ = short_by_margin;
  timeouts_serve_until_ = short_by_margin ? now + timeout_margin : now;
  return {};
}

Result<std::size_t, StreamError> Connection::receive(std::span<std::uint8_t> buffer,
                                                     Clock::time_point deadline) {
  bool exact = false;
  for (;;) {
    if (auto set = bound_waits(deadline, exact); !set) return fail(std::move(set).error());
    const bool cut_by_margin = timeouts_short_;
    auto got = tls_ ? tls_->read(buffer) : socket_.receive(buffer);
    // A wait that only the margin cut short goes on for all the time left, so
    // a read never ends early and never runs past the deadline.
    if (!got && got.error().kind == StreamErrorKind::timed_out && cut_by_margin &&
        Clock::now() < deadline) {
      exact = true;
      continue;
    }
    return got;
  }
}

Result<std::size_t, StreamError> Connection::read(std::span<std::uint8_t> buffer,
                                                  Clock::time_point deadline) {
  if (buffer.empty()) return std::size_t{0};
  if (start_ == end_ && buffer.size() >= buffer_size) return receive(buffer, deadline);
  auto available = fill(deadline);
  if (!available) return fail(std::move(available).error());
  const std::size_t count = std::min(buffer.size(), available->size());
  std::memcpy(buffer.data(), available->data(), count);
  consume(count);
  return count;
}

Result<std::span<const std::uint8_t>, StreamError> Connection::fill(Clock::time_point deadline) {
  if (start_ == end_) {
    start_ = end_ = 0;
    auto got = receive(buffer_, deadline);
    if (!got) return fail(std::move(got).error());
    end_ = *got;
  }
  return std::span<const std::uint8_t>(buffer_.data() + start_, end_ - start_);
}

Result<void, StreamError> Connection::write_all(std::span<const std::uint8_t> bytes,
                                                Clock::time_point deadline) {
  // A write that timed out may have sent part of the bytes, so it gets all
  // the time left at once.
  if (auto set = bound_waits(deadline, true); !set) return fail(std::move(set).error());
  return tls_ ? tls_->write_all(bytes) : socket_.send_all(bytes);
}

Result<PeekState, StreamError> Connection::peek() {
  if (start_ != end_) return PeekState::data;
  return socket_.peek_without_waiting();
}

Result<Socket, TransportError> connect_addresses(const std::vector<SocketAddress>& addresses,
                                                 Clock::time_point connect_deadline) {
  std::optional<StreamError> last;
  for (const SocketAddress& address : addresses) {
    const auto left = time_left(connect_deadline);
    if (left.count() <= 0) return fail(network_error(deadline_passed_text));
    // With several addresses one silent address must not use up all the time.
    const auto wait = addresses.size() > 1 ? left / 2 : left;
    auto socket = connect_socket(address, wait);
    if (socket) return std::move(socket).value();
    last = std::move(socket).error();
  }
  std::string cause =
      last->kind == StreamErrorKind::timed_out ? "connection timed out" : last->text;
  return fail(TransportError{TransportKind::connection_failed, "Connect error", std::move(cause),
                             std::nullopt});
}

ConnectionKey connection_key(const Url& url) {
  return {url.scheme, url.host, url.port_or_default()};
}

Result<std::unique_ptr<Connection>, TransportError> open_connection(const Url& url,
                                                                    const ReleaseSettings& settings,
                                                                    const TlsSettings* tls,
                                                                    Clock::time_point deadline) {
  // The connection time includes the name lookup.
  const auto connect_deadline = Clock::now() + settings.connect_timeout;
  const std::string host = url.connect_host();
  const std::uint16_t port = url.port_or_default();
  auto addresses = resolve_host(host, port);
  if (!addresses) {
    return fail(TransportError{TransportKind::dns_failed,
                               "resolve dns name '" + host + ":" + std::to_string(port) + "'",
                               addresses.error().text, std::nullopt});
  }
  if (addresses->empty()) {
    return fail(TransportError{TransportKind::dns_failed, "No ip address for " + host, std::nullopt,
                               std::nullopt});
  }
  auto socket = connect_addresses(*addresses, connect_deadline);
  if (!socket) return fail(std::move(socket).error());

  if (auto set = socket->set_no_delay(); !set) return fail(network_error(set.error().text));
  const auto left = time_left(deadline);
  if (left.count() <= 0) return fail(network_error(deadline_passed_text));
  if (auto set = socket->set_timeouts(left); !set) {
    return fail(network_error(set.error().text));
  }

  std::unique_ptr<TlsStream> stream;
  if (url.scheme == "https") {
    auto secured = tls_connect(socket->native_handle(), host, *tls);
    if (!secured) {
      const TlsConnectError& error = secured.error();
      const auto kind = error.kind == TlsConnectErrorKind::invalid_server_name
                            ? TransportKind::dns_failed
                            : TransportKind::connection_failed;
      return fail(TransportError{kind, error.detail, error.cause, std::nullopt});
    }
    stream = std::move(secured).value();
  }
  return std::make_unique<Connection>(connection_key(url), std::move(socket).value(),
                                      std::move(stream));
}

void ConnectionPool::put(std::unique_ptr<Connection> connection) {
  std::unique_ptr<Connection> dropped;  // closed outside the lock
  std::lock_guard lock(mutex_);
  const auto same = std::find_if(idle_.begin(), idle_.end(), [&](const auto& kept) {
    return kept->key() == connection->key();
  });
  if (same != idle_.end()) {
    dropped = std::move(*same);
    idle_.erase(same);
  } else if (idle_.size() >= max_idle) {
    dropped = std::move(idle_.front());
    idle_.pop_front();
  }
  idle_.push_back(std::move(connection));
}

std::unique_ptr<Connection> ConnectionPool::take(const ConnectionKey& key) {
  std::lock_guard lock(mutex_);
  for (auto kept = idle_.rbegin(); kept != idle_.rend(); ++kept) {
    if ((*kept)->key() == key) {
      auto connection = std::move(*kept);
      idle_.erase(std::next(kept).base());
      return connection;
    }
  }
  return nullptr;
}

}  // namespace quelby
