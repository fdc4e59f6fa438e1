// Feeds bytes as a server's response to the release client's reader: the head
// parser, the body framing (counted, chunked, until close) and the gzip coding,
// read off a real Connection. Beneath it is a local socket pair whose far end
// a thread writes the response into, in records of a size the input picks, so
// that reads end where the input says.
//
// Input: byte 0 picks the record size, byte 1 the reader (its buffer size, or
// the manifest reader), the rest is what the server sends.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/update/http/http_body.h"
#include "launcher/update/http/http_connection.h"
#include "launcher/update/http/http_gzip.h"
#include "launcher/update/http/http_head.h"
#include "launcher/update/http/url.h"
#include "launcher/update/manifest/release_manifest.h"
#include "launcher/update/tls/tls_stream.h"

namespace {

using namespace quelby;

// Decoded bytes read past this are not read: the reader has no limit of its
// own below the archive cap, and a gzip bomb must not slow the run down.
constexpr std::size_t max_decoded = 4 * 1024 * 1024;

constexpr std::array<std::size_t, 8> read_sizes = {1, 2, 7, 100, 4096, 8191, 8192, 65536};

// The record sizes of byte 0: 0 sends everything in records as large as a
// read takes whole; else records of that many bytes.
std::size_t record_size(std::uint8_t byte) {
  return byte == 0 ? Connection::buffer_size : byte;
}

// The far end of the socket pair: a thread, made once and kept for the whole
// run, that sends one response at a time in records of the size asked for,
// then ends the stream. It stops early when the reading end has been closed.
class Server {
 public:
  static Server& instance() {
    // Never destroyed: at exit the thread still waits on it.
    static Server* const server = new Server;
    return *server;
  }

  void start(int fd, std::span<const std::uint8_t> bytes, std::size_t record) {
    std::lock_guard lock(mutex_);
    job_ = Job{fd, bytes, record};
    changed_.notify_all();
  }

  void wait_until_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !job_; });
  }

 private:
  struct Job {
    int fd;
    std::span<const std::uint8_t> bytes;
    std::size_t record;
  };

  Server() { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return job_.has_value(); });
      const Job job = *job_;
      lock.unlock();
      send_all(job);
      lock.lock();
      job_.reset();
      changed_.notify_all();
    }
  }

  static void send_all(Job job) {
    while (!job.bytes.empty()) {
      const std::size_t count = std::min(job.record, job.bytes.size());
      if (::send(job.fd, job.bytes.data(), count, MSG_NOSIGNAL) != static_cast<ssize_t>(count))
        return;
      job.bytes = job.bytes.subspan(count);
    }
    ::shutdown(job.fd, SHUT_WR);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Job> job_;
};

// The body of a final response read as the release client would: to its end,
// through the manifest reader or in reads of one size.
void read_body(ResponseBody& body, std::uint8_t how) {
  if (how & 0x80) {
    const auto latest = read_release_manifest(body);
    volatile std::size_t shown = latest ? latest->file.size() : latest.error().size();
    (void)shown;
    return;
  }
  std::vector<std::uint8_t> buffer(read_sizes[how % read_sizes.size()]);
  for (std::size_t total = 0; total < max_decoded;) {
    auto got = body.read(buffer);
    if (!got) {
      if (got.error().kind == StreamErrorKind::interrupted) continue;
      return;
    }
    if (*got == 0) return;
    if (*got > buffer.size()) std::abort();  // more than was asked for
    total += *got;
  }
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void read_response(std::unique_ptr<Connection> connection, std::uint8_t how) {
  const auto deadline = Clock::now() + std::chrono::hours(1);
  static const Url url =
      std::move(parse_url("http://releases.quelby.example/release/latest.json")).value();
  auto head = read_response_head(*connection, deadline);
  if (!head) {
    volatile std::size_t shown = head.error().error.text().size();
    (void)shown;
    return;
  }
  const BodyPlan plan = plan_body(*head);
  // A 3xx with a Location is resolved against the request's URL; a redirect
  // status then leaves the body unread, any other reads it as the final one.
  if (head->status >= 300 && head->status <= 398) {
    if (const auto location = head->value("location")) {
      const auto next = parse_url(*location, url);
      if (!next) return;
      volatile std::size_t seen = next->href().size() + next->request_target().size();
      (void)seen;
      if (is_redirect(head->status)) return;
    }
  }
  if (head->status >= 400) return;
  auto pool = std::make_shared<ConnectionPool>();
  std::unique_ptr<ResponseBody> body =
      std::make_unique<FramedBody>(std::move(connection), plan, deadline, pool);
  if (plan.gzip) body = std::make_unique<GzipBody>(std::move(body));
  read_body(*body, how);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int fds[2];
  // Sequenced packets: each read returns exactly one record, so the input
  // alone decides where reads end.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::abort();
  Server& server = Server::instance();
  server.start(fds[1], std::span<const std::uint8_t>(data + 2, size - 2), record_size(data[0]));
  // The connection closes its end when the reading is done, which also
  // releases a server still waiting to send.
  read_response(std::make_unique<Connection>(ConnectionKey{"http", "releases.quelby.example", 80},
                                             Socket(fds[0]), nullptr),
                data[1]);
  server.wait_until_done();
  ::close(fds[1]);
  return 0;
}
