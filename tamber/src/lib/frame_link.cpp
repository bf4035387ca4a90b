#include "tamber/frame_link.hpp"

#include "serialwrap.hpp"
#include "tamber/serial_byte_port.hpp"

namespace tamber {

FrameLink::FrameLink(std::unique_ptr<BytePort> port) : port_(std::move(port)) {}

FrameLink::FrameLink(platform::SerialPort port)
    : FrameLink(std::make_unique<SerialBytePort>(std::move(port))) {}

std::expected<void, Error> FrameLink::start_send(std::vector<std::uint8_t> payload) {
  return frame_sender_.start(std::move(payload));
}

// Writes the pending frame; whether the sender is idle afterwards.
std::expected<bool, Error> FrameLink::send_step() {
  while (!frame_sender_.idle()) {
    const auto written = putc_try(*port_, frame_sender_.next_byte());
    if (!written) {
      return std::unexpected(Error("unexpected error during putc_try()"));
    }
    if (!*written) {
      // The same byte is tried again by the next tick.
      return false;
    }
    frame_sender_.advance();
  }
  return true;
}

// Reads until a frame completes or a read times out; whether a frame is held.
// While a complete frame is held nothing is read, so later bytes wait in the port.
std::expected<bool, Error> FrameLink::receive_step() {
  while (!frame_receiver_.frame_complete()) {
    const auto byte = getc_try(*port_);
    if (!byte) {
      return std::unexpected(Error("unexpected error during getc_try()"));
    }
    if (!*byte) {
      return false;
    }
    frame_receiver_.accept(**byte);
  }
  return true;
}

std::expected<TickResult, Error> FrameLink::tick() {
  const auto send_idle = send_step();
  if (!send_idle) {
    return std::unexpected(send_idle.error());
  }
  const auto frame_ready = receive_step();
  if (!frame_ready) {
    return std::unexpected(frame_ready.error());
  }
  return TickResult{*frame_ready, *send_idle};
}

std::expected<void, Error> FrameLink::block_until_send_done() {
  while (!frame_sender_.idle()) {
    if (const auto step = tick(); !step) {
      return std::unexpected(step.error());
    }
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, Error> FrameLink::take_frame() {
  return frame_receiver_.take_frame();
}

} // namespace tamber
