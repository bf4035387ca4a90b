/*
 * Turns a payload into a frame sent one byte at a time: a 0xFF start byte, then the 16-bit length
 * with the low byte first, then the payload. start stores the frame in pending_, next_byte reports
 * the byte now due without changing anything, and advance steps past that byte. advance drops
 * pending_ once the last payload byte is passed. Both next_byte and advance dereference pending_,
 * so they may only be called while a frame is pending.
 */
#include "tamber/frame_sender.hpp"

#include <limits>

namespace tamber {

std::expected<void, Error> FrameSender::start(std::vector<std::uint8_t> payload) {
  // Only one frame at a time; a refused start leaves the pending frame as it was.
  if (pending_) {
    return std::unexpected(Error("Previous send in progress. Hint: block_until_send_done()."));
  }
  // The length field has 16 bits, so 65535 is the largest payload and 65536 is refused.
  if (payload.size() > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(Error("frame data too long"));
  }
  const auto length = static_cast<std::uint16_t>(payload.size());
  pending_.emplace(Pending{SenderState::SendStartByte, 0, length, std::move(payload)});
  return {};
}

std::uint8_t FrameSender::next_byte() const {
  const Pending& frame = *pending_;
  switch (frame.send_state) {
  case SenderState::SendStartByte:
    return 0xFF;
  case SenderState::SendLength:
    // Low byte first: a length of 300 (0x012C) goes out as 0x2C, then 0x01.
    return frame.position == 0 ? static_cast<std::uint8_t>(frame.length & 0xFF)
                               : static_cast<std::uint8_t>(frame.length >> 8);
  case SenderState::SendPayload:
    return frame.payload[frame.position];
  }
  return 0xFF;
}

void FrameSender::advance() {
  Pending& frame = *pending_;
  switch (frame.send_state) {
  case SenderState::SendStartByte:
    frame.send_state = SenderState::SendLength;
    frame.position = 0;
    break;
  case SenderState::SendLength:
    // position counts the two length bytes, then restarts at 0 to index the payload.
    if (++frame.position == 2) {
      frame.send_state = SenderState::SendPayload;
      frame.position = 0;
    }
    break;
  case SenderState::SendPayload:
    ++frame.position;
    break;
  }
  // An empty payload is finished right after its second length byte.
  if (frame.send_state == SenderState::SendPayload && frame.position == frame.length) {
    // Resetting makes the sender idle, so the next start is accepted.
    pending_.reset();
  }
}

} // namespace tamber
