#include "platform/serial/port.hpp"

#include <cerrno>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/text/debug_text.hpp"

namespace platform {
namespace {

std::string_view kind_name(SerialErrorKind kind) {
  switch (kind) {
  case SerialErrorKind::NoDevice:
    return "NoDevice";
  case SerialErrorKind::InvalidInput:
    return "InvalidInput";
  case SerialErrorKind::TimedOut:
    return "TimedOut";
  case SerialErrorKind::Io:
    return "Io";
  }
  return "Io";
}

// The error of the system call that just failed; read before anything else
// can change errno.
std::unexpected<SerialPortError> last_os_error() {
  return std::unexpected(SerialPortError::from_errno(errno));
}

std::unexpected<SerialPortError> timed_out() {
  return std::unexpected(SerialPortError(SerialErrorKind::TimedOut, "Operation timed out"));
}

timespec to_timespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
}

} // namespace

SerialPortError SerialPortError::from_errno(int code) {
  switch (code) {
  case ENOENT:
  case ENODEV:
  case ENXIO:
    return SerialPortError(SerialErrorKind::NoDevice, errno_text(code));
  case EINVAL:
  case ENOTTY:
    return SerialPortError(SerialErrorKind::InvalidInput, errno_text(code));
  case ETIMEDOUT:
    return SerialPortError(SerialErrorKind::TimedOut, errno_text(code));
  default:
    return SerialPortError(SerialErrorKind::Io, errno_text(code));
  }
}

std::string SerialPortError::debug() const {
  return debug_struct("SerialPortError",
                      {{"kind", kind_name(kind_)}, {"description", debug_quote(text_)}});
}

std::expected<SerialPort, SerialPortError> SerialPort::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        SerialPortError(SerialErrorKind::InvalidInput, "path contains a NUL character"));
  }
  // Non-blocking only while opening, so that a modem line without carrier
  // does not hold the open; close-on-exec so that child processes never keep
  // the device open behind our back.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return last_os_error();
  }
  SerialPort port{UniqueFd(fd)};
  if (auto configured = port.configure(); !configured) {
    return std::unexpected(std::move(configured.error()));
  }
  return port;
}

std::expected<void, SerialPortError> SerialPort::configure() {
  const int fd = fd_.get();
  if (::ioctl(fd, TIOCEXCL) != 0) {
    return last_os_error();
  }
  exclusive_ = true;
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    return last_os_error();
  }
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) {
    return last_os_error();
  }
  // Raw bytes both ways: MessagePack frames carry any byte, so neither 0x11
  // and 0x13 (software flow control) nor the eighth bit may be taken by the
  // line. Everything not named here stays as the port had it.
  settings.c_cflag |= CREAD | CLOCAL;
  settings.c_lflag &=
      ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | ISTRIP);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    return last_os_error();
  }
  if (::tcflush(fd, TCIOFLUSH) != 0) {
    return last_os_error();
  }
  return {};
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::move(other.fd_)), exclusive_(std::exchange(other.exclusive_, false)),
      timeout_(other.timeout_), read_buffer_(other.read_buffer_),
      read_begin_(std::exchange(other.read_begin_, 0)),
      read_end_(std::exchange(other.read_end_, 0)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    exclusive_ = std::exchange(other.exclusive_, false);
    timeout_ = other.timeout_;
    read_buffer_ = other.read_buffer_;
    read_begin_ = std::exchange(other.read_begin_, 0);
    read_end_ = std::exchange(other.read_end_, 0);
  }
  return *this;
}

SerialPort::~SerialPort() {
  release();
}

void SerialPort::release() {
  if (fd_.valid() && exclusive_) {
    // Nothing useful can be done about a failure here: the port closes anyway.
    (void)::ioctl(fd_.get(), TIOCNXCL);
  }
  exclusive_ = false;
  fd_.reset();
}

std::expected<void, SerialPortError> SerialPort::set_timeout(std::chrono::nanoseconds timeout) {
  if (timeout < std::chrono::nanoseconds::zero()) {
    return std::unexpected(
        SerialPortError(SerialErrorKind::InvalidInput, "time-out must not be negative"));
  }
  timeout_ = timeout;
  return {};
}

// Waits until one of `events` (or a hang-up or error) is reported, at most
// the time-out in all, resuming after signals; the reported events.
std::expected<short, SerialPortError> SerialPort::wait_for(short events) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  auto remaining = timeout_;
  for (;;) {
    pollfd entry{fd_.get(), events, 0};
    const timespec wait = to_timespec(remaining);
    const int ready = ::ppoll(&entry, 1, &wait, nullptr);
    if (ready > 0) {
      return entry.revents;
    }
    if (ready == 0) {
      return timed_out();
    }
    if (errno != EINTR) {
      return last_os_error();
    }
    remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::nanoseconds::zero()) {
      return timed_out();
    }
  }
}

// One read of whatever is waiting; never blocks, as VMIN and VTIME are 0.
std::expected<std::size_t, SerialPortError> SerialPort::read_waiting() {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), read_buffer_.data(), read_buffer_.size());
    if (got >= 0) {
      read_begin_ = 0;
      read_end_ = static_cast<std::size_t>(got);
      return read_end_;
    }
    if (errno == EAGAIN) {
      return 0;
    }
    if (errno != EINTR) {
      return last_os_error();
    }
  }
}

std::expected<void, SerialPortError> SerialPort::refill() {
  // A waiting byte is taken at once; only when none is there does the read wait.
  auto got = read_waiting();
  if (!got) {
    return std::unexpected(std::move(got.error()));
  }
  if (*got > 0) {
    return {};
  }
  if (auto ready = wait_for(POLLIN); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  got = read_waiting();
  if (!got) {
    return std::unexpected(std::move(got.error()));
  }
  if (*got == 0) {
    // Reported ready yet nothing to read: the other end has closed or hung up.
    return std::unexpected(
        SerialPortError(SerialErrorKind::Io, "end of file: the line has hung up"));
  }
  return {};
}

std::expected<std::uint8_t, SerialPortError> SerialPort::read_byte() {
  if (read_begin_ == read_end_) {
    if (auto filled = refill(); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
  }
  return read_buffer_[read_begin_++];
}

std::expected<std::size_t, SerialPortError> SerialPort::write_byte(std::uint8_t byte) {
  // The port blocks, so the wait comes first: a write never blocks longer
  // than the time-out, whatever flow control is holding the line.
  auto ready = wait_for(POLLOUT);
  if (!ready) {
    return std::unexpected(std::move(ready.error()));
  }
  if ((*ready & POLLOUT) == 0) {
    return std::unexpected(SerialPortError::from_errno((*ready & POLLNVAL) != 0 ? EBADF : EIO));
  }
  for (;;) {
    const ssize_t written = ::write(fd_.get(), &byte, 1);
    if (written >= 0) {
      return static_cast<std::size_t>(written);
    }
    if (errno != EINTR) {
      return last_os_error();
    }
  }
}

} // namespace platform
