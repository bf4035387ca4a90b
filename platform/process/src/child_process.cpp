#include "platform/process/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fd/unique_fd.hpp"

extern char** environ;

namespace platform {
namespace {

class SpawnActions {
public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

private:
  posix_spawnattr_t attributes_;
};

} // namespace

std::expected<ChildOutcome, IoError> run_child(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ChildOutput& output) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
  // Our descriptors are close-on-exec; should one have slipped through, the
  // child still gets none of them beside its three standard streams.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The child starts as a freshly started program would: every signal at its
  // default action (we ignore SIGPIPE ourselves) and none blocked.
  // (Every bit set, not sigfillset: that leaves out the C library's own two
  // signals, which posix_spawn would then hand over ignored.)
  SpawnAttributes attributes;
  sigset_t all_signals;
  std::memset(&all_signals, 0xff, sizeof all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (const int code = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                      argv.data(), environ);
      code != 0) {
    return std::unexpected(IoError::from_errno(code));
  }
  write_end.reset();

  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      if (output) {
        output(std::string_view(buffer, static_cast<std::size_t>(got)));
      }
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ChildOutcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

} // namespace platform
