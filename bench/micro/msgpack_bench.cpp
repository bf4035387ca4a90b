// The device messages in MessagePack: the command the host writes per
// set_chan, and the frames it reads back. An echo frame is first tried as an
// information reply, as the serial loop does with every frame.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "device_types/msgpack.hpp"

namespace {

using device_types::ChannelState;
using device_types::OnState;

// {"meta":1,"name":"fake vemo led","v":8}
const std::vector<std::uint8_t> info_reply{0x83, 0xA4, 'm',  'e', 't', 'a', 0x01, 0xA4, 'n', 'a',
                                           'm',  'e',  0xAD, 'f', 'a', 'k', 'e',  ' ',  'v', 'e',
                                           'm',  'o',  ' ',  'l', 'e', 'd', 0xA1, 'v',  0x08};
// [0, [0, 1, 2, 3, 4, 5, 6, 7]]
const std::vector<std::uint8_t> echo_response{0x92, 0x00, 0x98, 0, 1, 2, 3, 4, 5, 6, 7};

void write_set_channel(benchmark::State& state) {
  const device_types::ToDevice command =
      device_types::SetChannel{ChannelState{2, OnState::PulseTrainOn, 12000, 1000, 10000, 100}};
  for (auto _ : state) {
    auto bytes = device_types::write_to_device_msgpack(command);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(write_set_channel);

void read_info_reply(benchmark::State& state) {
  for (auto _ : state) {
    auto info = device_types::read_device_info(info_reply);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(read_info_reply);

void read_echo_response(benchmark::State& state) {
  for (auto _ : state) {
    auto message = device_types::read_from_device(echo_response);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(read_echo_response);

// The serial loop's path for a frame that is not an information reply.
void read_echo_frame_as_the_loop_does(benchmark::State& state) {
  for (auto _ : state) {
    auto info = device_types::read_device_info(echo_response);
    benchmark::DoNotOptimize(info);
    auto message = device_types::read_from_device(echo_response);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(read_echo_frame_as_the_loop_does);

} // namespace
