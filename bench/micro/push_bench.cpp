// The push of one change: finish_modify calls every connection's listener,
// all under the store's mutex. The listeners here take the message from the
// cache shared by the connections' notifiers, as those do, and keep it in
// place of queueing it; the first of them writes it.
#include <cstddef>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kiv_backend/store_message.hpp"
#include "kiv_backend/store_message_cache.hpp"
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

class CachingListener : public kiv_backend::ChangeListener<StoreType> {
public:
  CachingListener(const kiv_backend::TrackedStore<StoreType>& store,
                  kiv_backend::SharedStoreMessageCache<StoreType> messages)
      : store_(store), messages_(std::move(messages)) {}

  void on_changed(const StoreType&, const StoreType&) override {
    auto message = messages_->message_for(store_);
    benchmark::DoNotOptimize(message);
  }

private:
  const kiv_backend::TrackedStore<StoreType>& store_;
  kiv_backend::SharedStoreMessageCache<StoreType> messages_;
};

void insert_listeners(kiv_backend::TrackedStore<StoreType>& store, std::size_t connections) {
  const auto messages = std::make_shared<kiv_backend::StoreMessageCache<StoreType>>();
  for (std::size_t id = 0; id < connections; ++id) {
    store.insert_listener(id, std::make_unique<CachingListener>(store, messages));
  }
}

// One clock tick's modification announced to `connections` listeners.
void change_announced(benchmark::State& state) {
  const auto connections = static_cast<std::size_t>(state.range(0));
  kiv_backend::TrackedStore<StoreType> store(StoreType::initial("/dev/vemoled"));
  insert_listeners(store, connections);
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
  insert_listeners(store, 1);
  for (auto _ : state) {
    auto guard = kiv_backend::begin_modify(store);
    kiv_backend::finish_modify(std::move(guard));
  }
}
BENCHMARK(unchanged_modification);

} // namespace
