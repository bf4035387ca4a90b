/*
 * Parses line bytes one at a time with a three-state machine and collects the payload until its
 * size matches the announced length. The completed frame is then held until take_frame() resets
 * the receiver.
 */
#include "tamber/frame_receiver.hpp"

namespace tamber {

bool FrameReceiver::frame_complete() const {
  const auto* payload = std::get_if<ReadPayload>(&receive_state_);
  // A zero-length frame counts as complete as soon as both length bytes arrive.
  return payload != nullptr && buffer_.size() == payload->expected_length;
}

void FrameReceiver::accept(std::uint8_t byte) {
  if (std::holds_alternative<AwaitStartByte>(receive_state_)) {
    if (byte == 0xFF) {
      receive_state_ = ReadLength{};
    }
    return;
  }
  if (auto* length = std::get_if<ReadLength>(&receive_state_)) {
    length->length_bytes[length->length_count++] = byte;
    if (length->length_count == 2) {
      // The length is sent low byte first; for example, bytes 0x10 and 0x02 give 16 + 512 = 528.
      const std::size_t expected = length->length_bytes[0] + 256u * length->length_bytes[1];
      receive_state_ = ReadPayload{expected};
      buffer_.reserve(expected);
    }
    return;
  }
  buffer_.push_back(byte);
}

std::expected<std::vector<std::uint8_t>, Error> FrameReceiver::take_frame() {
  if (!frame_complete()) {
    return std::unexpected(Error("frame not available"));
  }
  std::vector<std::uint8_t> payload = std::move(buffer_);
  buffer_ = {};
  receive_state_ = AwaitStartByte{};
  return payload;
}

} // namespace tamber
