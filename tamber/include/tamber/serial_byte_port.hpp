#pragma once
// The platform serial port seen as the framing layer's byte port.
#include "platform/serial/port.hpp"
#include "tamber/byte_port.hpp"

namespace tamber {

class SerialBytePort final : public BytePort {
public:
  explicit SerialBytePort(platform::SerialPort port) : port_(std::move(port)) {}

  std::expected<std::size_t, PortFailure> read(std::uint8_t& byte) override;
  std::expected<std::size_t, PortFailure> write(std::uint8_t byte) override;

private:
  platform::SerialPort port_;
};

} // namespace tamber
