// A browser's command: the whole message dispatched to its callback, and the
// channel state that set_chan reads from its arguments.
#include <string_view>

#include <benchmark/benchmark.h>

#include "device_types/json.hpp"
#include "kiv_backend/command_dispatch.hpp"
#include "vemo_host_server/store_type.hpp"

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

// Reading the message, finding the callback and locking the store; the
// callback itself does nothing here.
void dispatch_command(benchmark::State& state) {
  using vemo_host_server::StoreType;
  const kiv_backend::CallbackMap<StoreType> callbacks{
      {"set_chan",
       [](kiv_backend::TrackedStore<StoreType>&, const nlohmann::json& args,
          kiv_backend::ConnectionId) -> std::expected<void, kiv_backend::CallbackFailed> {
         benchmark::DoNotOptimize(args);
         return {};
       }}};
  const auto store = kiv_backend::make_shared_store(StoreType::initial("/dev/vemoled"));
  constexpr std::string_view payload =
      R"({"command":{"callback_name":"set_chan","callback_args":{"num":2,)"
      R"("on_state":"PulseTrainOn","intensity":12000,"pulse_duration_usec":1000,)"
      R"("pulse_period_usec":10000,"num_pulses":100}}})";
  const platform::ws::Message message{platform::ws::MessageKind::Text, payload};
  // No other thread holds the store's lock here, so the dispatch never has to
  // make room in a command queue while it waits: the sender needs none.
  const platform::ws::Sender sender(nullptr, 0);
  for (auto _ : state) {
    auto handled = kiv_backend::handle_message(callbacks, store, sender, message);
    benchmark::DoNotOptimize(handled);
  }
}
BENCHMARK(dispatch_command);

} // namespace
