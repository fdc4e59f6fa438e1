// The release client's archive download over loopback.
//   http_bench serve BYTES  serves a body of BYTES bytes to every request on
//                           127.0.0.1, prints its port, and runs until stdin ends
//   http_bench fetch URL [ROOTS]
//                           downloads URL as the update pass reads an archive and
//                           prints "fetch SECONDS s BYTES bytes"; an https URL is
//                           checked against the PEM roots in the file ROOTS
//   http_bench drain URL [ROOTS]
//                           reads the same body through a reused 1 MiB buffer, as
//                           curl -o /dev/null does, and prints "drain SECONDS s BYTES bytes"
//   http_bench touch BYTES  fills a fresh buffer of BYTES bytes, the memory floor
//                           of any download into memory, and prints "touch SECONDS s"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/update/http/release_client.h"
#include "platform/socket.h"

namespace {

using quelby::Socket;

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One connection: reads the request head, then sends the head and the body.
void serve_one(Socket socket, std::uint64_t size, const std::string& block) {
  std::string request;
  std::vector<std::uint8_t> buffer(4096);
  while (request.find("\r\n\r\n") == std::string::npos) {
    auto got = socket.receive(buffer);
    if (!got || *got == 0) return;
    request.append(buffer.begin(), buffer.begin() + static_cast<long>(*got));
  }
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                           "\r\nConnection: close\r\n\r\n";
  if (!socket.send_all(as_bytes(head))) return;
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (!socket.send_all(as_bytes(block).first(count))) return;
    left -= count;
  }
}

int serve(std::uint64_t size) {
  auto listener = quelby::listen_loopback();
  if (!listener) {
    std::fprintf(stderr, "http_bench: %s\n", listener.error().text.c_str());
    return 1;
  }
  const std::string block(1 << 20, 'q');
  std::thread([&] {
    for (;;) {
      auto accepted = quelby::accept_connection(*listener);
      if (!accepted) return;
      std::thread(serve_one, std::move(accepted).value(), size, std::cref(block)).detach();
    }
  }).detach();
  std::printf("%u\n", listener->local_port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::_Exit(0);  // detached threads may still be sending
}

// Downloads `url`, trusting the roots in `roots_file` when one is named;
// `keep` reads it as the update pass does, else it goes through one reused buffer.
int fetch(const std::string& url, const char* roots_file, bool keep) {
  quelby::ReleaseSettings settings;
  std::string roots;
  if (roots_file != nullptr) {
    std::ifstream in(roots_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    roots = text.str();
    if (!in || roots.empty()) {
      std::fprintf(stderr, "http_bench: cannot read %s\n", roots_file);
      return 1;
    }
  }
  settings.root_certificates_pem = roots;
  const auto start = std::chrono::steady_clock::now();
  auto client = quelby::make_release_client(settings);
  auto response = quelby::release_get(*client, url);
  if (!response) {
    std::fprintf(stderr, "http_bench: %s\n", response.error().text().c_str());
    return 1;
  }
  std::size_t size = 0;
  if (keep) {
    auto body = quelby::read_archive_body(**response);
    if (!body) {
      std::fprintf(stderr, "http_bench: %s\n", body.error().c_str());
      return 1;
    }
    size = body->size();
  } else {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      auto got = (*response)->read(buffer);
      if (!got) {
        std::fprintf(stderr, "http_bench: %s\n", got.error().text.c_str());
        return 1;
      }
      if (*got == 0) break;
      size += *got;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.4f s %zu bytes\n", keep ? "fetch" : "drain", took.count(), size);
  return 0;
}

int touch(std::size_t size) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> bytes(size);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("touch %.4f s %zu bytes\n", took.count(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 || argc == 4 ? argv[1] : "";
  const char* roots = argc == 4 ? argv[3] : nullptr;
  if (mode == "serve" && argc == 3) return serve(std::strtoull(argv[2], nullptr, 10));
  if (mode == "fetch") return fetch(argv[2], roots, true);
  if (mode == "drain") return fetch(argv[2], roots, false);
  if (mode == "touch" && argc == 3) return touch(std::strtoull(argv[2], nullptr, 10));
  std::fprintf(stderr,
               "usage: http_bench serve BYTES | fetch URL [ROOTS] | drain URL [ROOTS] | "
               "touch BYTES\n");
  return 2;
}
