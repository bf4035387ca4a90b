#pragma once
// The receiving half of a link: finds the start byte 0xFF, reads the two
// length bytes (low byte first) and collects the payload until the frame is
// complete, then holds it until it is taken.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "tamber/error.hpp"

namespace tamber {

class FrameReceiver {
public:
  // A complete frame is held and waits for take_frame().
  bool frame_complete() const;

  // Handles one byte from the line; only while no complete frame is held.
  void accept(std::uint8_t byte);

  // Hands out the complete frame's payload and starts looking for the next
  // start byte; refused, changing nothing, when no complete frame is held.
  std::expected<std::vector<std::uint8_t>, Error> take_frame();

private:
  // No frame begun: every byte but 0xFF is dropped.
  struct AwaitStartByte {};
  struct ReadLength {
    std::array<std::uint8_t, 2> length_bytes{};
    std::size_t length_count = 0;
  };
  struct ReadPayload {
    std::size_t expected_length = 0;
  };
  using ReceiverState = std::variant<AwaitStartByte, ReadLength, ReadPayload>;

  ReceiverState receive_state_;
  std::vector<std::uint8_t> buffer_; // the payload so far; never more than expected
};

} // namespace tamber
