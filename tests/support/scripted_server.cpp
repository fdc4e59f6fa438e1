#include "tests/support/scripted_server.h"

#include <stdexcept>

#include "tests/support/reset_outcome.h"

namespace quelby::test {
namespace {

class PlainChannel : public ServerChannel {
 public:
  explicit PlainChannel(Socket socket) : socket_(std::move(socket)) {}

  std::size_t receive(std::span<std::uint8_t> buffer) override {
    for (;;) {
      auto got = socket_.receive(buffer);
      if (got) return *got;
      if (got.error().kind != StreamErrorKind::interrupted) return 0;
    }
  }
  bool send(std::span<const std::uint8_t> bytes) override { return socket_.send_all(bytes).ok(); }
  void close() override { socket_.close(); }
  void reset() override { reset_for_the_read(socket_); }
  void interrupt() override { socket_.shutdown_both(); }

 private:
  Socket socket_;
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ServerStep read_request() { return {ServerStep::Kind::read_request}; }
ServerStep send_bytes(std::string bytes) { return {ServerStep::Kind::send, std::move(bytes)}; }
ServerStep send_repeated(std::string bytes, std::uint64_t count) {
  return {ServerStep::Kind::send_repeated, std::move(bytes), count};
}
ServerStep trickle(std::string bytes, std::chrono::milliseconds pause) {
  return {ServerStep::Kind::trickle, std::move(bytes), 0, pause};
}
ServerStep stall() { return {ServerStep::Kind::stall}; }
ServerStep close_connection() { return {ServerStep::Kind::close}; }
ServerStep reset_connection() { return {ServerStep::Kind::reset}; }

ConnectionScript respond(std::string bytes) { return {read_request(), send_bytes(std::move(bytes))}; }

std::uint16_t unused_loopback_port() {
  auto listener = listen_loopback();
  if (!listener) throw std::runtime_error("cannot listen on loopback: " + listener.error().text);
  return listener->local_port();
}

FullListener::FullListener() {
  auto listener = listen_loopback(false, 0);
  if (!listener) throw std::runtime_error("cannot listen on loopback: " + listener.error().text);
  listener_ = std::move(*listener);
  port_ = listener_.local_port();
  auto addresses = resolve_host("127.0.0.1", port_);
  if (!addresses) throw std::runtime_error("cannot resolve 127.0.0.1");
  // A backlog of 0 still takes a connection or two before it drops handshakes.
  for (int i = 0; i < 2; ++i) {
    if (auto socket = connect_socket(addresses->front(), std::chrono::milliseconds(200)))
      queued_.push_back(std::move(*socket));
  }
}

std::unique_ptr<ServerChannel> plain_channel(Socket socket) {
  return std::make_unique<PlainChannel>(std::move(socket));
}

LoopbackServer::LoopbackServer(std::vector<ConnectionScript> scripts, ChannelFactory factory,
                               bool ipv6)
    : scripts_(std::move(scripts)), factory_(std::move(factory)), ipv6_(ipv6) {
  auto listener = listen_loopback(ipv6_);
  if (!listener) throw std::runtime_error("cannot listen: " + listener.error().text);
  listener_ = std::move(listener).value();
  port_ = listener_.local_port();
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // A connection of our own wakes the blocked accept.
  if (auto addresses = resolve_host(ipv6_ ? "::1" : "127.0.0.1", port_); addresses) {
    (void)connect_socket(addresses->front(), std::chrono::seconds(5));
  }
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (ServerChannel* channel : open_) channel->interrupt();
  }
  for (std::thread& thread : threads_) thread.join();
}

std::string LoopbackServer::origin(std::string_view scheme) const {
  return std::string(scheme) + (ipv6_ ? "://[::1]:" : "://127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::connections() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LoopbackServer::wait_idle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return playing_ == 0; });
}

void LoopbackServer::accept_loop() {
  for (;;) {
    auto accepted = accept_connection(listener_);
    std::lock_guard lock(mutex_);
    if (stopping_ || !accepted) return;
    const std::size_t index = requests_.size();
    requests_.emplace_back();
    ++playing_;
    threads_.emplace_back([this, index, socket = std::move(accepted).value()]() mutable {
      serve(index, std::move(socket));
    });
  }
}

void LoopbackServer::serve(std::size_t index, Socket socket) {
  std::unique_ptr<ServerChannel> channel = factory_(std::move(socket));
  bool reset = false;
  if (channel) {
    {
      std::lock_guard lock(mutex_);
      open_.push_back(channel.get());
    }
    reset = play(index, *channel);
    std::lock_guard lock(mutex_);
    std::erase(open_, channel.get());
  }
  if (channel) reset ? channel->reset() : channel->close();
  std::lock_guard lock(mutex_);
  --playing_;
  changed_.notify_all();
}

bool LoopbackServer::play(std::size_t index, ServerChannel& channel) {
  if (index >= scripts_.size()) return false;
  std::string pending;  // received bytes not yet taken by a read_request step
  std::uint8_t buffer[16384];
  for (const ServerStep& step : scripts_[index]) {
    switch (step.kind) {
      case ServerStep::Kind::read_request: {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
          const std::size_t got = channel.receive(buffer);
          if (got == 0) return false;
          pending.append(reinterpret_cast<const char*>(buffer), got);
        }
        std::lock_guard lock(mutex_);
        requests_[index] += pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        break;
      }
      case ServerStep::Kind::send:
        if (!channel.send(as_bytes(step.bytes))) return false;
        break;
      case ServerStep::Kind::send_repeated:
        for (std::uint64_t i = 0; i < step.count; ++i) {
          if (!channel.send(as_bytes(step.bytes))) return false;
        }
        break;
      case ServerStep::Kind::trickle:
        for (const char byte : step.bytes) {
          if (!channel.send(as_bytes(std::string_view(&byte, 1)))) return false;
          std::this_thread::sleep_for(step.pause);
        }
        break;
      case ServerStep::Kind::stall:
        while (channel.receive(buffer) > 0) {
        }
        break;
      case ServerStep::Kind::close: return false;
      case ServerStep::Kind::reset: return true;
    }
  }
  return false;
}

}  // namespace quelby::test
