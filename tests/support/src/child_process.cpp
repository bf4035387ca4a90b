/*
 * Starts a program as a child process with posix_spawn and lets a test read its standard output
 * and standard error line by line, write to its standard input, signal it and wait for its end,
 * each wait bounded by a time-out. spawn builds the pipes, the environment and the argument list,
 * wrapped in setpriv and prlimit when those are used, and makes the read ends non-blocking. pump
 * polls those ends, read_available splits what arrives into lines, and try_reap records the exit
 * status without blocking. next_line, wait_line and wait_exit loop over pump until their deadline,
 * and their errors carry the tail of both streams and the status from context(). kill takes down
 * the whole process group and reaps its leader, and move assignment kills the child it replaces.
 */
#include "test_support/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error/error.hpp"

// The test process's own environment, the base that environment_with copies for the child.
extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the program under util-linux's setpriv, which asks the kernel to
// SIGKILL it when the test process dies, however that happens.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// Used only when a descriptor limit is asked for: the soft and hard open-file limits are both set
// to that value before the rest of the command line runs.
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// Writing to a child that has gone must fail with EPIPE, not end the test run.
void ignore_sigpipe_once() {
  // A function-local static is initialized once even when several threads call this, so SIGPIPE is
  // set to ignored on the first spawn and stays so for the rest of the test process.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Must be called right after the failing call, before anything else can change errno; for example
// "pipe2: " followed by the text for errno.
HarnessError os_error(std::string what) {
  return HarnessError(std::move(what) + ": " + platform::errno_text(errno));
}

// Drops every inherited entry whose name is in changes, then adds back those mapped to a value.
// With PATH inherited and changes {PATH: "/bin", HOME: nothing}, the child gets PATH=/bin and no
// HOME at all.
std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' makes find return npos, so its whole text is taken as the name.
    const std::string name(text.substr(0, text.find('=')));
    if (!changes.contains(name)) {
      result.emplace_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      result.push_back(name + "=" + *value);
    }
  }
  return result;
}

// The pointers point into texts, so texts must stay alive and unresized while the result is used;
// the trailing null ends the array as exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

struct Pipe {
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
};

// O_CLOEXEC keeps both ends out of the child except where dup2 places them on descriptors 0 to 2,
// since a dup2 copy does not keep the flag.
std::expected<Pipe, HarnessError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(os_error("pipe2"));
  }
  return Pipe{platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Keeps the last limit characters: with 5000 characters and a limit of 2000 it returns "..." and
// characters 3000 to 4999, while shorter text comes back whole with no prefix.
std::string quoted_tail(const std::string& text, std::size_t limit) {
  const std::size_t start = text.size() > limit ? text.size() - limit : 0;
  return (start > 0 ? "..." : "") + text.substr(start);
}

} // namespace

// try_reap and kill set the code to -1 when there is a signal, so a signal other than zero decides
// which form is printed.
std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signal != 0) {
    return out << "killed by signal " << status.signal << " (" << ::strsignal(status.signal) << ")";
  }
  return out << "exit status " << status.code;
}

std::expected<ChildProcess, HarnessError> ChildProcess::spawn(const SpawnOptions& options) {
  ignore_sigpipe_once();
  // Checked up front for a clear error, because posix_spawn runs argv.front(), which is setpriv or
  // prlimit when they wrap the program.
  if (::access(options.program.c_str(), X_OK) != 0) {
    return std::unexpected(os_error("cannot run " + options.program));
  }

  auto out = make_pipe();
  auto err = make_pipe();
  // Both pipes are made before either failure is reported; the first error is returned, and any
  // pipe already made is closed by its UniqueFd.
  if (!out || !err) {
    return std::unexpected(!out ? out.error() : err.error());
  }
  ChildProcess child;
  platform::UniqueFd stdin_source;
  // In the other mode the child reads /dev/null and sees end of file at once instead of reading
  // the test's own standard input.
  if (options.stdin_mode == StdinMode::pipe) {
    auto in = make_pipe();
    if (!in) {
      return std::unexpected(in.error());
    }
    stdin_source = std::move(in->read_end);
    child.stdin_ = std::move(in->write_end);
  } else {
    stdin_source = platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!stdin_source.valid()) {
      return std::unexpected(os_error("open /dev/null"));
    }
  }
  // The child's standard error is left as a pipe with no reader, so a write to it raises SIGPIPE,
  // left at its default in the child, or fails with EPIPE; err_ is then marked ended from the
  // start.
  if (options.stderr_mode == StderrMode::closed_pipe) {
    err->read_end.reset();
  }

  SpawnSetup setup;
  // These file actions run in the child, in this order, before the program starts.
  posix_spawn_file_actions_adddup2(&setup.actions, stdin_source.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write_end.get(), STDERR_FILENO);
  // Its own process group, so that kill() reaches whatever it starts; every
  // signal at its default and none blocked, whatever the test process has set.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  // Group 0 makes the child's own pid its process group id.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  // Needed because the test process ignores SIGPIPE, and an ignored disposition would otherwise
  // carry over into the child.
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv;
  // Without setpriv the child runs unguarded and can outlive a test process that dies.
  const bool guarded = ::access(kSetpriv, X_OK) == 0;
  if (guarded) {
    // With setpriv and a limit of 64 the command becomes: setpriv --pdeathsig KILL --
    // /usr/bin/prlimit --nofile=64:64 -- program args.
    argv = {kSetpriv, "--pdeathsig", "KILL", "--"};
  }
  if (options.descriptor_limit) {
    const std::string limit = std::to_string(*options.descriptor_limit);
    argv.insert(argv.end(), {kPrlimit, "--nofile=" + limit + ":" + limit, "--"});
  }
  argv.push_back(options.program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envp = environment_with(options.env);
  // Built only once argv and envp are final, since the pointers point into those strings.
  auto argv_pointers = pointers_to(argv);
  auto envp_pointers = pointers_to(envp);

  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv.front() must be a path. It returns an error number
  // instead of setting errno, so that number is copied into errno for os_error.
  const int failed = ::posix_spawn(&pid, argv.front().c_str(), &setup.actions, &setup.attributes,
                                   argv_pointers.data(), envp_pointers.data());
  if (failed != 0) {
    errno = failed;
    return std::unexpected(os_error("posix_spawn " + options.program));
  }
  child.pid_ = pid;
  // The write ends stay in out and err and close when spawn returns, so only the child and
  // whatever it starts still hold them, and the pipes report end of file once those have closed
  // them.
  child.out_.fd = std::move(out->read_end);
  child.err_.fd = std::move(err->read_end);
  child.err_.ended = !child.err_.fd.valid();
  // Non-blocking, so read_available can drain a pipe until EAGAIN without hanging.
  for (Capture* capture : {&child.out_, &child.err_}) {
    if (capture->fd.valid()) {
      ::fcntl(capture->fd.get(), F_SETFL, O_NONBLOCK);
    }
  }
  return child;
}

// The moved-from object gets pid -1, so kill() on it does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), stdin_(std::move(other.stdin_)),
      out_(std::move(other.out_)), err_(std::move(other.err_)) {}

// The child this object held is killed and reaped before the other's is taken over.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

// Reads until EAGAIN. End of file or any other error closes the descriptor and marks the stream
// ended, and a last line with no newline is still delivered. For example, chunks "ab\nc" and "d\n"
// give the lines "ab" and "cd": text keeps every byte, and line_start marks where the unfinished
// line begins.
void ChildProcess::read_available(Capture& capture) {
  char chunk[4096];
  while (capture.fd.valid()) {
    const ssize_t got = ::read(capture.fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      return;
    }
    if (got <= 0) {
      capture.fd.reset();
      capture.ended = true;
      if (capture.line_start < capture.text.size()) {
        capture.lines.push_back(capture.text.substr(capture.line_start));
        capture.line_start = capture.text.size();
      }
      return;
    }
    capture.text.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t newline;
         (newline = capture.text.find('\n', capture.line_start)) != std::string::npos;) {
      capture.lines.push_back(
          capture.text.substr(capture.line_start, newline - capture.line_start));
      capture.line_start = newline + 1;
    }
  }
}

void ChildProcess::pump(Clock::time_point until) {
  std::vector<pollfd> fds;
  for (Capture* capture : {&out_, &err_}) {
    if (capture->fd.valid()) {
      fds.push_back({capture->fd.get(), POLLIN, 0});
    }
  }
  // Negative once the deadline has passed; it is clamped to zero below, so poll then returns at
  // once.
  auto wait = std::chrono::duration_cast<milliseconds>(until - Clock::now());
  // While the child runs, look at it every few milliseconds: its end makes no event here.
  if (!status_) {
    // Once the child has been reaped, poll waits for data, end of file or the deadline.
    wait = std::min(wait, milliseconds(10));
  }
  ::poll(fds.data(), fds.size(), static_cast<int>(std::max(wait, milliseconds(0)).count()));
  read_available(out_);
  read_available(err_);
  // Reaped after reading, so output written just before the exit is already taken in.
  try_reap();
}

// With WNOHANG, waitpid returns 0 while the child runs. status_ is set once and never changed
// afterwards: exit(3) gives {3, 0}, and death by SIGTERM gives {-1, SIGTERM}.
void ChildProcess::try_reap() {
  if (pid_ < 0 || status_) {
    return;
  }
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
    status_ = WIFSIGNALED(raw) ? ExitStatus{-1, WTERMSIG(raw)} : ExitStatus{WEXITSTATUS(raw), 0};
  }
}

std::string ChildProcess::context() const {
  std::string text = "\n--- standard output so far:\n" + quoted_tail(out_.text, 2000) +
                     "\n--- standard error so far:\n" + quoted_tail(err_.text, 2000);
  if (status_) {
    std::ostringstream status;
    status << *status_;
    text += "\n--- the process has ended: " + status.str();
  }
  return text;
}

// Lines already split off are handed out in order through taken, even after the stream has ended;
// only when every line is taken does the end become an error. The deadline is checked only after
// that, so a zero time-out still returns a buffered line.
std::expected<std::string, HarnessError> ChildProcess::next_line(Stream stream,
                                                                 milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  Capture& lines = capture(stream);
  const char* name = stream == Stream::out ? "standard output" : "standard error";
  while (true) {
    if (lines.taken < lines.lines.size()) {
      return lines.lines[lines.taken++];
    }
    if (lines.ended) {
      return std::unexpected(HarnessError(std::string(name) + " ended" + context()));
    }
    if (Clock::now() >= until) {
      return std::unexpected(HarnessError("no further line on " + std::string(name) + " within " +
                                          std::to_string(timeout.count()) + " ms" + context()));
    }
    pump(until);
  }
}

// Lines without needle are taken and dropped; every call to next_line shares one deadline, clamped
// at zero so the last call can still return a buffered line.
std::expected<std::string, HarnessError>
ChildProcess::wait_line(Stream stream, std::string_view needle, milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    const auto left =
        std::max(std::chrono::duration_cast<milliseconds>(until - Clock::now()), milliseconds(0));
    auto line = next_line(stream, left);
    if (!line) {
      return std::unexpected(HarnessError("waiting for a line containing \"" + std::string(needle) +
                                          "\": " + line.error().display()));
    }
    if (line->find(needle) != std::string::npos) {
      return line;
    }
  }
}

// Returns once the child is reaped and both streams are at end of file, so its last output is
// captured. If the deadline passes after reaping while a stream is still open, for example held by
// a process it started, the status is returned anyway. The error comes only when the child has not
// ended in time, and the child keeps running.
std::expected<ExitStatus, HarnessError> ChildProcess::wait_exit(milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    try_reap();
    if (status_ && ((out_.ended && err_.ended) || Clock::now() >= until)) {
      return *status_;
    }
    if (Clock::now() >= until) {
      return std::unexpected(HarnessError("the process still runs after " +
                                          std::to_string(timeout.count()) + " ms" + context()));
    }
    pump(until);
  }
}

std::expected<void, HarnessError> ChildProcess::write_stdin(std::string_view text,
                                                            milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!text.empty()) {
    if (!stdin_.valid()) {
      return std::unexpected(HarnessError("the child's standard input is not open"));
    }
    pollfd fd{stdin_.get(), POLLOUT, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    // Each poll waits only for the time left; a return of 0 means the time-out passed with the
    // pipe still full.
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0) {
      return std::unexpected(HarnessError("the child does not read its standard input"));
    }
    const ssize_t written = ::write(stdin_.get(), text.data(), text.size());
    if (written < 0 && errno != EINTR) {
      return std::unexpected(os_error("writing to the child's standard input"));
    }
    // An EINTR failure counts as 0 bytes written and is retried; a partial write leaves the rest
    // for the next pass.
    text.remove_prefix(static_cast<std::size_t>(std::max<ssize_t>(written, 0)));
  }
  return {};
}

// Sent only to the child itself, not its group, and only while it is unreaped, so the pid cannot
// yet belong to another process.
void ChildProcess::send_signal(int signo) {
  try_reap();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, signo);
  }
}

void ChildProcess::kill() {
  if (pid_ < 0) {
    return;
  }
  try_reap();
  if (!status_) {
    // The group is ours while its leader is not reaped: its id cannot be reused.
    ::kill(-pid_, SIGKILL);
    int raw = 0;
    // Blocks until the leader is reaped, retrying when a signal interrupts the wait.
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // Recorded as SIGKILL without looking at the status the child actually ended with.
    status_ = ExitStatus{-1, SIGKILL};
  }
  // With pid -1, later calls to kill and send_signal do nothing.
  pid_ = -1;
}

} // namespace test_support
