// The JSON pieces of every push: reading a record-sized text into the generic
// value (keys sorted) and writing that value, alone and inside the message.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "platform/json_value.hpp"
#include "platform/json_writer.hpp"

namespace {

// The record as it stands at start-up, keys in declaration order, the way the
// record writer hands it to the generic reader.
constexpr std::string_view record_text =
    R"({"device":{"max_intensity":16032,)"
    R"("ch1":{"num":1,"on_state":"Off","intensity":1,"pulse_duration_usec":1000,)"
    R"("pulse_period_usec":10000,"num_pulses":100},)"
    R"("ch2":{"num":2,"on_state":"Off","intensity":1,"pulse_duration_usec":1000,)"
    R"("pulse_period_usec":10000,"num_pulses":100},)"
    R"("ch3":{"num":3,"on_state":"Off","intensity":1,"pulse_duration_usec":1000,)"
    R"("pulse_period_usec":10000,"num_pulses":100}},)"
    R"("device_file":"/dev/vemoled",)"
    R"("device_connection_status":{"when":1734287654.1234567,"state":{"NoDevice":"program starting"}},)"
    R"("cmd_queue":[],"host_time":1734287655.7654321})";

void generic_value_read(benchmark::State& state) {
  for (auto _ : state) {
    auto value = platform::json::parse_value(record_text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_text.size()));
}
BENCHMARK(generic_value_read);

void generic_value_write(benchmark::State& state) {
  const auto value = platform::json::parse_value(record_text).value();
  for (auto _ : state) {
    auto text = platform::json::to_text(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(generic_value_write);

void push_message_write(benchmark::State& state) {
  const auto record = platform::json::parse_value(record_text).value();
  for (auto _ : state) {
    std::string text;
    platform::json::Writer out(text);
    out.begin_object();
    out.key("command");
    out.begin_object();
    out.key("callback_name");
    out.string("set_server_store");
    out.key("callback_args");
    out.begin_array();
    out.value(record);
    out.end_array();
    out.end_object();
    out.end_object();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(push_message_write);

} // namespace
