#pragma once
// A child process for tests: started with posix_spawn in a
// process group of its own, its standard output and standard error captured
// and split into lines, every wait bounded by a time-out. The owner kills the
// group and reaps the child when it ends, so a failing test leaves nothing
// running; the child also gets SIGKILL should the test process itself die.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/fd/unique_fd.hpp"
#include "test_support/harness_error.hpp"

namespace test_support {

using std::chrono::milliseconds;

// Changes to the inherited environment: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

enum class StdinMode { null_device, pipe };
// `closed_pipe`: standard error is a pipe whose reading end is already closed.
enum class StderrMode { captured, closed_pipe };

struct SpawnOptions {
  std::string program{}; // path of the executable
  std::vector<std::string> args{};
  EnvChanges env{};
  StdinMode stdin_mode = StdinMode::null_device;
  StderrMode stderr_mode = StderrMode::captured;
  // The child's soft and hard limit of open descriptors, when given (set by
  // util-linux's prlimit, which then runs the program in its place).
  std::optional<unsigned> descriptor_limit{};
};

struct ExitStatus {
  int code = -1;  // the exit code, or -1 when a signal ended the process
  int signal = 0; // the signal that ended it, or 0
  bool operator==(const ExitStatus&) const = default;
};
inline ExitStatus exited_with(int code) {
  return {code, 0};
}
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

enum class Stream { out, err };

class ChildProcess {
public:
  static std::expected<ChildProcess, HarnessError> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(); }

  pid_t pid() const { return pid_; }

  // The next line of the stream not yet returned, without its line feed; an
  // unterminated last line counts once the stream has ended.
  std::expected<std::string, HarnessError> next_line(Stream stream, milliseconds timeout);
  // Takes lines until one contains `needle` and returns that line.
  std::expected<std::string, HarnessError> wait_line(Stream stream, std::string_view needle,
                                                     milliseconds timeout);
  std::expected<std::string, HarnessError> wait_stdout_line(std::string_view needle,
                                                            milliseconds timeout) {
    return wait_line(Stream::out, needle, timeout);
  }
  std::expected<std::string, HarnessError> wait_stderr_line(std::string_view needle,
                                                            milliseconds timeout) {
    return wait_line(Stream::err, needle, timeout);
  }

  // Everything captured so far, byte for byte.
  const std::string& stdout_text() const { return out_.text; }
  const std::string& stderr_text() const { return err_.text; }

  // Waits until the process has ended and both streams are drained. A stream
  // still held open by a grandchild is given up at the time-out.
  std::expected<ExitStatus, HarnessError> wait_exit(milliseconds timeout);

  std::expected<void, HarnessError> write_stdin(std::string_view text, milliseconds timeout);
  void close_stdin() { stdin_.reset(); }

  // Sends `signo` to the child alone (not to its group).
  void send_signal(int signo);
  // Ends the child and everything in its group with SIGKILL and reaps it.
  void kill();

private:
  struct Capture {
    platform::UniqueFd fd;
    std::string text;
    std::vector<std::string> lines;
    std::size_t taken = 0;      // lines already returned
    std::size_t line_start = 0; // offset of the unterminated line in `text`
    bool ended = false;
  };

  ChildProcess() = default;
  Capture& capture(Stream stream) { return stream == Stream::out ? out_ : err_; }
  // Waits until output arrives, the child ends or `until` passes, then reads what is there.
  void pump(std::chrono::steady_clock::time_point until);
  void read_available(Capture& capture);
  void try_reap();
  std::string context() const;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  platform::UniqueFd stdin_;
  Capture out_;
  Capture err_;
};

} // namespace test_support
