#include "launcher/update/tls/tls_state.h"

#include <algorithm>

namespace quelby {
namespace {

constexpr std::size_t record_header_size = 5;
constexpr std::size_t message_header_size = 4;

std::size_t read_u24(const std::uint8_t* bytes) {
  return static_cast<std::size_t>(bytes[0]) << 16 | static_cast<std::size_t>(bytes[1]) << 8 |
         bytes[2];
}

}  // namespace

void HandshakeWatch::received(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (record_header_size_ < record_header_size) {
      record_header_[record_header_size_++] = bytes.front();
      bytes = bytes.subspan(1);
      if (record_header_size_ == record_header_size) {
        record_type_ = record_header_[0];
        record_left_ = static_cast<std::size_t>(record_header_[3]) << 8 | record_header_[4];
        if (record_left_ == 0) record_header_size_ = 0;
      }
      continue;
    }
    const std::size_t size = std::min(record_left_, bytes.size());
    if (record_type_ == SSL3_RT_HANDSHAKE) received_handshake(bytes.first(size));
    bytes = bytes.subspan(size);
    record_left_ -= size;
    if (record_left_ == 0) record_header_size_ = 0;
  }
}

void HandshakeWatch::received_handshake(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (message_left_ > 0) {
      const std::size_t size = std::min(message_left_, bytes.size());
      bytes = bytes.subspan(size);
      message_left_ -= size;
      handshake_bytes_ += size;
      continue;
    }
    if (message_header_size_ == 0) starts_.push_back({handshake_bytes_, bytes.front()});
    message_header_[message_header_size_++] = bytes.front();
    bytes = bytes.subspan(1);
    ++handshake_bytes_;
    if (message_header_size_ == message_header_size) {
      message_left_ = read_u24(message_header_ + 1);
      message_header_size_ = 0;
    }
  }
}

void HandshakeWatch::taken(std::span<const std::uint8_t> message, bool tls13) {
  taken_bytes_ += message.size();
  while (!starts_.empty() && starts_.front().at < taken_bytes_) starts_.pop_front();
  // A Certificate's list follows its header and, in TLS 1.3, a request context.
  std::span<const std::uint8_t> body =
      message.size() < message_header_size ? message.last(0) : message.subspan(message_header_size);
  if (tls13 && !body.empty()) {
    body = body.size() > body.front() ? body.subspan(1u + body.front()) : body.last(0);
  }
  empty_certificate_ = !message.empty() && message.front() == SSL3_MT_CERTIFICATE &&
                       body.size() == 3 && read_u24(body.data()) == 0;
}

int HandshakeWatch::next_message_type() const {
  if (starts_.empty() || starts_.front().at != taken_bytes_) return -1;
  return starts_.front().type;
}

}  // namespace quelby
