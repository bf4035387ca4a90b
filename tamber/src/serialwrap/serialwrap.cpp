#include "serialwrap.hpp"

namespace tamber {

std::expected<bool, TransferFailed> putc_try(BytePort& port, std::uint8_t byte) {
  const auto written = port.write(byte);
  if (!written) {
    if (written.error() == PortFailure::TimedOut) {
      // The device is there but does not take bytes now: try again later.
      return false;
    }
    return std::unexpected(TransferFailed{});
  }
  return *written == 1;
}

std::expected<std::optional<std::uint8_t>, TransferFailed> getc_try(BytePort& port) {
  std::uint8_t byte = 0;
  const auto got = port.read(byte);
  if (!got) {
    if (got.error() == PortFailure::TimedOut) {
      return std::nullopt;
    }
    return std::unexpected(TransferFailed{});
  }
  if (*got != 1) {
    return std::unexpected(TransferFailed{});
  }
  return byte;
}

} // namespace tamber
