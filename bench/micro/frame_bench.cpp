// Receiving frames: a port that plays back-to-back echo frames without end,
// so every tick completes one frame, taken as the serial loop takes it.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "device_types/msgpack.hpp"
#include "tamber/frame_link.hpp"

namespace {

// FF, length 11, then [0, [0, 1, 2, 3, 4, 5, 6, 7]].
const std::vector<std::uint8_t> echo_frame{0xFF, 0x0B, 0x00, 0x92, 0x00, 0x98, 0,
                                           1,    2,    3,    4,    5,    6,    7};

// Reads cycle through `bytes`, or time out when there are none; writes are
// taken and dropped.
class LoopingPort final : public tamber::BytePort {
public:
  explicit LoopingPort(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::expected<std::size_t, tamber::PortFailure> read(std::uint8_t& byte) override {
    if (bytes_.empty()) {
      return std::unexpected(tamber::PortFailure::TimedOut);
    }
    byte = bytes_[next_];
    next_ = next_ + 1 == bytes_.size() ? 0 : next_ + 1;
    return 1;
  }
  std::expected<std::size_t, tamber::PortFailure> write(std::uint8_t) override { return 1; }

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

void receive_frames(benchmark::State& state, std::vector<std::uint8_t> frame) {
  const auto frame_size = static_cast<std::int64_t>(frame.size());
  tamber::FrameLink link(std::make_unique<LoopingPort>(std::move(frame)));
  for (auto _ : state) {
    auto step = link.tick();
    if (!step || !step->frame_ready) {
      state.SkipWithError("a tick did not complete a frame");
      break;
    }
    auto payload = link.take_frame();
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(state.iterations() * frame_size);
}

std::vector<std::uint8_t> frame_of(std::size_t payload_size) {
  // Sized once, then the header written: g++ 12 at -O3 reports a false
  // -Warray-bounds when a three-byte vector is grown.
  std::vector<std::uint8_t> frame(3 + payload_size, 0x5A);
  frame[0] = 0xFF;
  frame[1] = static_cast<std::uint8_t>(payload_size & 0xFF);
  frame[2] = static_cast<std::uint8_t>(payload_size >> 8);
  return frame;
}

BENCHMARK_CAPTURE(receive_frames, echo_response, echo_frame);
BENCHMARK_CAPTURE(receive_frames, payload_1k, frame_of(1024));

// Sending one SetChannel command to a silent device.
void send_set_channel_frame(benchmark::State& state) {
  const auto payload =
      device_types::write_to_device_msgpack(
          device_types::SetChannel{{1, device_types::OnState::ConstantOn, 12000, 1000, 10000, 100}})
          .value();
  tamber::FrameLink link(std::make_unique<LoopingPort>(std::vector<std::uint8_t>{}));
  for (auto _ : state) {
    if (!link.start_send(payload) || !link.block_until_send_done()) {
      state.SkipWithError("the frame was not sent");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size() + 3));
}
BENCHMARK(send_set_channel_frame);

} // namespace
