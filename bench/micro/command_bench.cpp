// Reading the channel state that a browser's set_chan carries.
#include <string_view>

#include <benchmark/benchmark.h>

#include "device_types/json.hpp"

namespace {

void read_channel_state(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto channel = device_types::read_channel_state_json(text);
    if (!channel) {
      state.SkipWithError("the channel state was refused");
      break;
    }
    benchmark::DoNotOptimize(channel);
  }
}
BENCHMARK_CAPTURE(read_channel_state, object,
                  R"({"num":2,"on_state":"PulseTrainOn","intensity":12000,)"
                  R"("pulse_duration_usec":1000,"pulse_period_usec":10000,"num_pulses":100})");
BENCHMARK_CAPTURE(read_channel_state, sorted_keys,
                  R"({"intensity":12000,"num":2,"num_pulses":100,"on_state":"PulseTrainOn",)"
                  R"("pulse_duration_usec":1000,"pulse_period_usec":10000})");
BENCHMARK_CAPTURE(read_channel_state, array, R"([2,"PulseTrainOn",12000,1000,10000,100])");

} // namespace
