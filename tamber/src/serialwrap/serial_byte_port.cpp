/*
 * Adapts the platform serial port to the one-byte BytePort interface and maps its errors to two
 * failures.
 */
#include "tamber/serial_byte_port.hpp"

namespace tamber {
namespace {

PortFailure failure_of(const platform::SerialPortError& error) {
  // Only a time-out stays distinct, because putc_try and getc_try treat it as "try again"; every
  // other error kind becomes Failed.
  return error.kind() == platform::SerialErrorKind::TimedOut ? PortFailure::TimedOut
                                                             : PortFailure::Failed;
}

} // namespace

std::expected<std::size_t, PortFailure> SerialBytePort::read(std::uint8_t& byte) {
  const auto got = port_.read_byte();
  if (!got) {
    return std::unexpected(failure_of(got.error()));
  }
  byte = *got;
  // A successful read always reports exactly one byte.
  return 1;
}

std::expected<std::size_t, PortFailure> SerialBytePort::write(std::uint8_t byte) {
  const auto written = port_.write_byte(byte);
  if (!written) {
    return std::unexpected(failure_of(written.error()));
  }
  // The port's own count is passed on, so a write that took nothing reports 0.
  return *written;
}

} // namespace tamber
