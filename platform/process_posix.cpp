#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process.h"

extern char** environ;

namespace quelby {
namespace {

// The program is resolved before the child changes folder, so a relative
// path means the launcher's folder, not the working folder.
Result<std::string, SystemError> absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return fail(last_system_error());
  std::string absolute(cwd);
  if (absolute.back() != '/') absolute += '/';
  return absolute + path;
}

}  // namespace

Result<void, SystemError> start_program(const std::string& program,
                                        const std::string& working_dir) {
  auto absolute = absolute_path(program);
  if (!absolute) return fail(std::move(absolute).error());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  char* argv[] = {absolute->data(), nullptr};
  pid_t pid = 0;
  // glibc reports a failed chdir or exec of the child as the call's result.
  const int error = ::posix_spawn(&pid, absolute->c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(system_error(error));
  return {};
}

}  // namespace quelby
