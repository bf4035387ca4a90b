#pragma once
// Whole frames over one open port: payloads handed to start_send() go out as
// frames, bytes read back come in as complete frames, one input/output step
// per tick(). One thread drives a link; the link owns its port.
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/serial/port.hpp"
#include "tamber/byte_port.hpp"
#include "tamber/error.hpp"
#include "tamber/frame_receiver.hpp"
#include "tamber/frame_sender.hpp"

namespace tamber {

struct TickResult {
  bool frame_ready = false; // a complete received frame waits for take_frame()
  bool send_idle = false;   // no frame is pending at the end of the step

  friend bool operator==(const TickResult&, const TickResult&) = default;
};

class FrameLink {
public:
  // Takes the open port over (not null); it is closed when the link ends.
  explicit FrameLink(std::unique_ptr<BytePort> port);
  explicit FrameLink(platform::SerialPort port);

  // Makes `payload` the pending frame; no input or output. Refused while a
  // frame is pending and for 65536 bytes or more; then nothing changes.
  std::expected<void, Error> start_send(std::vector<std::uint8_t> payload);

  // One input/output step. First the pending frame is written byte by byte
  // until it is done or the port takes nothing within its time-out (the byte
  // is tried again by the next tick); then, unless a complete frame is
  // already held, bytes are read until a frame completes or a read times out.
  // A failure leaves the link as far as it had come.
  std::expected<TickResult, Error> tick();

  // Ticks until no frame is pending; returns at once when none is. A frame
  // received meanwhile stays held and is reported by the next tick().
  std::expected<void, Error> block_until_send_done();

  // Whether no frame is pending: the last one started has been written
  // completely. After a failed tick this tells whether the frame got out.
  bool send_idle() const { return frame_sender_.idle(); }

  // Hands out the complete received frame's payload and resets the receiver;
  // refused, changing nothing, when no complete frame is held.
  std::expected<std::vector<std::uint8_t>, Error> take_frame();

private:
  std::expected<bool, Error> send_step();
  std::expected<bool, Error> receive_step();

  std::unique_ptr<BytePort> port_;
  FrameReceiver frame_receiver_;
  FrameSender frame_sender_;
};

} // namespace tamber
