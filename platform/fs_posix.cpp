#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs.h"

namespace quelby {
namespace {

Result<void, SystemError> fail_last() { return fail(last_system_error()); }

// Retries a call that a signal interrupted.
template <typename F>
auto retry_eintr(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// The process's file creation mask; reading it means setting it, so it is put
// back at once (the launcher runs on one thread).
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

Result<void, SystemError> make_one_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  struct stat info;
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(system_error(error));
}

}  // namespace

bool path_present(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<void, SystemError> create_directories(const std::string& path) {
  if (path.empty()) return fail(system_error(ENOENT));
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  // Create each missing ancestor from the top down.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (path[slash - 1] == '/') continue;
    const std::string prefix = path.substr(0, slash);
    if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    if (auto made = make_one_directory(prefix); !made) return made;
  }
  return make_one_directory(path);
}

Result<std::string, SystemError> read_file(const std::string& path) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return fail(last_system_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = retry_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) {
      SystemError error = last_system_error();
      ::close(fd);
      return fail(std::move(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

Result<void, SystemError> write_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                     FileMode mode) {
  const mode_t permissions = mode == FileMode::executable ? 0755 : 0666;
  const int fd = retry_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
  });
  if (fd < 0) return fail_last();
  // open() applies the mode only to a file it creates; a stale copy left by
  // anything else would keep its own mode and the game could not start.
  if (mode == FileMode::executable && ::fchmod(fd, permissions & ~current_umask()) != 0) {
    SystemError error = last_system_error();
    ::close(fd);
    return fail(std::move(error));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put =
        retry_eintr([&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
    if (put <= 0) {
      SystemError error = put == 0 ? SystemError{0, "failed to write whole buffer"}
                                   : last_system_error();
      ::close(fd);
      return fail(std::move(error));
    }
    written += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0 && errno != EINTR) return fail_last();
  return {};
}

Result<void, SystemError> rename_replacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_last();
  return {};
}

}  // namespace quelby
