#pragma once
// What the framing layer needs of a port: one byte in or out at a time, each
// transfer waiting at most the port's time-out.
#include <cstddef>
#include <cstdint>
#include <expected>

namespace tamber {

enum class PortFailure {
  TimedOut, // the whole time-out passed without the transfer
  Failed,   // any other failure
};

class BytePort {
public:
  virtual ~BytePort() = default;

  // Waits at most the time-out for a byte and reads it into `byte`; the
  // number of bytes read.
  virtual std::expected<std::size_t, PortFailure> read(std::uint8_t& byte) = 0;

  // Waits at most the time-out until the byte can be written and writes it;
  // the number of bytes written.
  virtual std::expected<std::size_t, PortFailure> write(std::uint8_t byte) = 0;
};

} // namespace tamber
