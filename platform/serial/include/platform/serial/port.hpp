#pragma once
// A serial port taken for exclusive use in a raw, non-canonical mode and
// moved one byte at a time, every single read and write waiting at most the
// port's time-out.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/error/error.hpp"
#include "platform/fd/unique_fd.hpp"

namespace platform {

enum class SerialErrorKind {
  NoDevice,     // the path names no device, or the device has gone
  InvalidInput, // the path or a setting is not acceptable (not a terminal, ...)
  TimedOut,     // a read or write waited the whole time-out
  Io,           // any other failure of the system
};

// Why an operation on the serial port failed: a kind and the system's text.
class SerialPortError : public ErrorObject {
public:
  SerialPortError(SerialErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  // The kind that fits the error number, with the system's text for it.
  static SerialPortError from_errno(int code);

  SerialErrorKind kind() const { return kind_; }

  std::string description() const override { return text_; }
  const ErrorObject* cause() const override { return nullptr; }
  std::string display() const override { return text_; }
  std::string debug() const override;

private:
  SerialErrorKind kind_;
  std::string text_;
};

class SerialPort {
public:
  // Opens `path` for reading and writing without making it the controlling
  // terminal, takes it for exclusive use, switches it to blocking mode and to
  // raw input and output (reads return at once; every byte passes unchanged in
  // both directions, software flow control and 8th-bit stripping off), leaving
  // line speed, character size, parity, stop bits and hardware flow control as
  // they were, and discards every
  // byte waiting in either direction. A failure at any step closes the port.
  static std::expected<SerialPort, SerialPortError> open(const std::string& path);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  // Ends exclusive use (a failure of that is ignored) and closes the port.
  ~SerialPort();

  // How long every single read and write may wait; 100 ms until set. A
  // negative time-out is refused.
  std::expected<void, SerialPortError> set_timeout(std::chrono::nanoseconds timeout);
  std::chrono::nanoseconds timeout() const { return timeout_; }

  // The next byte from the line. A byte already waiting is returned without
  // waiting; otherwise waits at most the time-out (kind TimedOut when none
  // came). A line whose other end has closed or hung up is a failure.
  std::expected<std::uint8_t, SerialPortError> read_byte();

  // Waits at most the time-out until the line takes a byte (kind TimedOut
  // when it does not), then writes it; the number of bytes written, 0 or 1.
  std::expected<std::size_t, SerialPortError> write_byte(std::uint8_t byte);

  int native_handle() const { return fd_.get(); }

private:
  explicit SerialPort(UniqueFd fd) : fd_(std::move(fd)) {}
  void release();
  std::expected<void, SerialPortError> configure();
  std::expected<short, SerialPortError> wait_for(short events);
  std::expected<std::size_t, SerialPortError> read_waiting();
  std::expected<void, SerialPortError> refill();

  UniqueFd fd_;
  bool exclusive_ = false;
  std::chrono::nanoseconds timeout_ = std::chrono::milliseconds(100);
  // Bytes already taken from the system in one read and not yet handed out,
  // so that a burst costs one system call rather than one per byte.
  std::array<std::uint8_t, 4096> read_buffer_{};
  std::size_t read_begin_ = 0;
  std::size_t read_end_ = 0;
};

} // namespace platform
