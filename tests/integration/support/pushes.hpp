#pragma once
// The program's messages to the browser and the commands a browser sends,
// for the whole-program tests: the record inside each "set_server_store"
// push, the "set_chan" command, and the record's start-up values.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness_error.hpp"
#include "ws_client.hpp"

namespace integration {

using Json = nlohmann::json;
using RecordCheck = std::function<bool(const Json&)>;

// The record of a push: {"command":{"callback_name":"set_server_store",
// "callback_args":[RECORD]}}; anything else is an error.
std::expected<Json, HarnessError> record_of(const Json& message);

// The record of the next push.
std::expected<Json, HarnessError> next_record(WsClient& client, milliseconds timeout);

// Reads pushes until a record passes `wanted`; returns every record read, the
// one that passed last.
std::expected<std::vector<Json>, HarnessError>
records_until(WsClient& client, const RecordCheck& wanted, milliseconds timeout);
// The same, returning the record that passed alone.
std::expected<Json, HarnessError> record_until(WsClient& client, const RecordCheck& wanted,
                                               milliseconds timeout);

// Tests of a record.
RecordCheck state_is(const Json& state); // the connection state, e.g. {"NoDevice": "..."}
RecordCheck state_named(const std::string& variant);
RecordCheck queue_length_is(std::size_t length);

// The browser's command that sets one channel to `state`.
std::string set_chan_command(const Json& state);

// A channel state in the record's JSON form.
Json channel_state(int num, const std::string& on_state, int intensity, int pulse_duration_usec,
                   int pulse_period_usec, int num_pulses);
// The start-up value of channel `num`, and of the whole device.
Json default_channel(int num);
Json default_device();

// The wall clock in the record's timestamp form: seconds since the epoch.
double unix_time_now();

} // namespace integration
