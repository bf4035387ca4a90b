// The push of one change: finish_modify calls every connection's listener,
// and each one writes the whole message for its own connection, all under
// the store's mutex. The listeners here write the message as the
// connections' notifiers do and keep it, in place of queueing it.
#include <cstddef>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kiv_backend/store_message.hpp"
#include "kiv_backend/tracked_store.hpp"
#include "vemo_host_server/store_type.hpp"

namespace {

using vemo_host_server::StoreType;

void store_message(benchmark::State& state, std::size_t queued) {
  StoreType record = StoreType::initial("/dev/vemoled");
  for (std::size_t index = 0; index < queued; ++index) {
    record.cmd_queue.push_back(device_types::SetChannel{record.device.ch1});
  }
  for (auto _ : state) {
    auto message = kiv_backend::serialize_store_message(record);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK_CAPTURE(store_message, start_up, 0);
BENCHMARK_CAPTURE(store_message, three_queued, 3);

class WritingListener : public kiv_backend::ChangeListener<StoreType> {
public:
  void on_changed(const StoreType&, const StoreType& new_value) override {
    auto message = kiv_backend::serialize_store_message(new_value);
    benchmark::DoNotOptimize(message);
  }
};

// One clock tick's modification announced to `connections` listeners.
void change_announced(benchmark::State& state) {
  const auto connections = static_cast<std::size_t>(state.range(0));
  kiv_backend::TrackedStore<StoreType> store(StoreType::initial("/dev/vemoled"));
  for (std::size_t id = 0; id < connections; ++id) {
    store.insert_listener(id, std::make_unique<WritingListener>());
  }
  for (auto _ : state) {
    auto guard = kiv_backend::begin_modify(store);
    guard.value().host_time += 1.0;
    kiv_backend::finish_modify(std::move(guard));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(change_announced)->Arg(1)->Arg(10)->Arg(100);

// A pass of the serial loop with nothing queued: the snapshot and the
// comparison, no listener called.
void unchanged_modification(benchmark::State& state) {
  kiv_backend::TrackedStore<StoreType> store(StoreType::initial("/dev/vemoled"));
  store.insert_listener(0, std::make_unique<WritingListener>());
  for (auto _ : state) {
    auto guard = kiv_backend::begin_modify(store);
    kiv_backend::finish_modify(std::move(guard));
  }
}
BENCHMARK(unchanged_modification);

} // namespace
