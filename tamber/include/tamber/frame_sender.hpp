#pragma once
// The sending half of a link: idle, or one pending frame written byte by
// byte (start byte 0xFF, the payload length low byte first, the payload).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "tamber/error.hpp"

namespace tamber {

enum class SenderState {
  SendStartByte, // the start byte is next
  SendLength,    // the two length bytes are next
  SendPayload,   // the payload bytes are next
};

class FrameSender {
public:
  bool idle() const { return !pending_; }

  // Makes `payload` the pending frame. Refused while a frame is pending or
  // when the payload has more bytes than the length field can say; then
  // nothing changes and the payload is dropped.
  std::expected<void, Error> start(std::vector<std::uint8_t> payload);

  // The byte to write next; only while a frame is pending.
  std::uint8_t next_byte() const;

  // Counts the next byte as written; after the frame's last byte its
  // payload is released and the sender is idle.
  void advance();

private:
  struct Pending {
    SenderState send_state = SenderState::SendStartByte;
    std::size_t position = 0; // bytes of the current part already written
    std::uint16_t length = 0;
    std::vector<std::uint8_t> payload;
  };
  std::optional<Pending> pending_;
};

} // namespace tamber
