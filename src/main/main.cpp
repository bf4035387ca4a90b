// The process entry: ignores SIGPIPE, raises the limit of open descriptors,
// runs the program, and turns its result into the exit status (0 in order, 1
// after an error report, 101 when the report itself cannot be written).
#include <cerrno>
#include <csignal>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/error/error.hpp"
#include "vemo_host_server/report.hpp"
#include "vemo_host_server/run.hpp"

namespace {

bool write_all(int fd, std::string_view text, int& error) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Every connection takes a descriptor, and the soft limit (often 1024) is a
// default for programs that need few; the hard limit is what the system allows.
// The servers' bounds are drawn from the limit raised here.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit); // on failure the soft limit stays as it was
  }
}

} // namespace

int main(int argc, char** argv) {
  // Writing to a closed socket or pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  auto result = vemo_host_server::run(argc, argv);
  if (result) {
    const int* status = std::get_if<int>(&*result);
    return status != nullptr ? *status : 0;
  }
  int error = 0;
  if (!write_all(STDERR_FILENO, vemo_host_server::format_report(result.error()), error)) {
    const std::string last_words =
        "Error writing to stderr: " + platform::IoError::from_errno(error).display() + "\n";
    write_all(STDERR_FILENO, last_words, error);
    return 101;
  }
  return 1;
}
