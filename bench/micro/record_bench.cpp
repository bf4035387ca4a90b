// The record's JSON in declaration order, and the two further passes of the
// read-back way to a sorted message (into the generic value, and written
// again), which the push takes only for a text that is not UTF-8.
#include <string>

#include <benchmark/benchmark.h>

#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "vemo_host_server/store_type.hpp"

namespace {

using device_types::ChannelState;
using device_types::OnState;
using device_types::SetChannel;
using vemo_host_server::StoreType;

StoreType start_up_record() {
  return StoreType::initial("/dev/vemoled");
}

// A record with three commands waiting for the device.
StoreType busy_record() {
  StoreType record = start_up_record();
  for (std::uint8_t num = 1; num <= 3; ++num) {
    record.cmd_queue.insert(
        record.cmd_queue.begin(),
        SetChannel{ChannelState{num, OnState::PulseTrainOn, 12000, 500, 10000, 250}});
  }
  return record;
}

std::string record_text(const StoreType& record) {
  std::string text;
  platform::json::Writer writer(text);
  vemo_host_server::write_json(writer, record);
  return text;
}

void record_write(benchmark::State& state, StoreType record) {
  for (auto _ : state) {
    auto text = record_text(record);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK_CAPTURE(record_write, start_up, start_up_record());
BENCHMARK_CAPTURE(record_write, three_queued, busy_record());

void record_read_back(benchmark::State& state, StoreType record) {
  const std::string text = record_text(record);
  for (auto _ : state) {
    auto value = platform::json::parse_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(record_read_back, start_up, start_up_record());
BENCHMARK_CAPTURE(record_read_back, three_queued, busy_record());

void sorted_value_write(benchmark::State& state, StoreType record) {
  const auto value = platform::json::parse_value(record_text(record)).value();
  for (auto _ : state) {
    auto text = platform::json::to_text(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK_CAPTURE(sorted_value_write, start_up, start_up_record());

} // namespace
