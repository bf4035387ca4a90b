/*
 * Unwraps the record carried by each set_server_store push, reads records from a WsClient until a
 * check passes, and builds the set_chan command and the record's start-up JSON for comparison.
 * records_until keeps one deadline across all its reads, and record_until keeps only the record
 * that passed.
 */
#include "pushes.hpp"

namespace integration {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::expected<Json, HarnessError> record_of(const Json& message) {
  // contains is checked before operator[] because operator[] on a const json needs the key to be
  // present.
  const Json* command =
      message.is_object() && message.contains("command") ? &message["command"] : nullptr;
  if (command == nullptr || !command->is_object() ||
      command->value("callback_name", "") != "set_server_store" ||
      !command->contains("callback_args") || !(*command)["callback_args"].is_array() ||
      (*command)["callback_args"].size() != 1 || !(*command)["callback_args"][0].is_object()) {
    return std::unexpected(HarnessError("not a set_server_store push: " + message.dump()));
  }
  return (*command)["callback_args"][0];
}

std::expected<Json, HarnessError> next_record(WsClient& client, milliseconds timeout) {
  auto message = client.read_json(timeout);
  if (!message) {
    return std::unexpected(message.error());
  }
  return record_of(*message);
}

std::expected<std::vector<Json>, HarnessError>
records_until(WsClient& client, const RecordCheck& wanted, milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  std::vector<Json> records;
  while (true) {
    // The time left is clamped at zero instead of going negative once the deadline has passed.
    const auto left =
        std::max(std::chrono::duration_cast<milliseconds>(until - Clock::now()), milliseconds(0));
    auto record = next_record(client, left);
    if (!record) {
      // The error includes the last record read, so a failure shows how far the state got before
      // it.
      return std::unexpected(
          HarnessError(record.error().display() + "; the last record before: " +
                       (records.empty() ? std::string("none") : records.back().dump())));
    }
    records.push_back(std::move(*record));
    // The record that passed goes last, and the earlier ones stay in the vector for callers that
    // check the whole sequence.
    if (wanted(records.back())) {
      return records;
    }
  }
}

std::expected<Json, HarnessError> record_until(WsClient& client, const RecordCheck& wanted,
                                               milliseconds timeout) {
  auto records = records_until(client, wanted, timeout);
  if (!records) {
    return std::unexpected(records.error());
  }
  // records_until succeeds only after pushing at least one record, so back() is never called on an
  // empty vector.
  return std::move(records->back());
}

RecordCheck state_is(const Json& state) {
  // The whole state value must be equal, including any text inside the variant; state_named checks
  // only the key.
  return
      [state](const Json& record) { return record["device_connection_status"]["state"] == state; };
}

RecordCheck state_named(const std::string& variant) {
  return [variant](const Json& record) {
    // Passes when the state object has `variant` as a key, whatever that key's value is.
    return record["device_connection_status"]["state"].contains(variant);
  };
}

RecordCheck queue_length_is(std::size_t length) {
  // For an array, size() is its number of queued commands.
  return [length](const Json& record) { return record["cmd_queue"].size() == length; };
}

std::string set_chan_command(const Json& state) {
  // The channel state goes into callback_args as it is, not wrapped in an array as in the pushes.
  return Json{{"command", {{"callback_name", "set_chan"}, {"callback_args", state}}}}.dump();
}

Json channel_state(int num, const std::string& on_state, int intensity, int pulse_duration_usec,
                   int pulse_period_usec, int num_pulses) {
  return {{"num", num},
          {"on_state", on_state},
          {"intensity", intensity},
          {"pulse_duration_usec", pulse_duration_usec},
          {"pulse_period_usec", pulse_period_usec},
          {"num_pulses", num_pulses}};
}

Json default_channel(int num) {
  // Off, intensity 1, 1000 µs pulses every 10000 µs, 100 pulses.
  return channel_state(num, "Off", 1, 1000, 10000, 100);
}

Json default_device() {
  return {{"max_intensity", 16032},
          {"ch1", default_channel(1)},
          {"ch2", default_channel(2)},
          {"ch3", default_channel(3)}};
}

double unix_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // duration<double> turns the system clock reading into seconds with a fractional part.
  return std::chrono::duration<double>(since_epoch).count();
}

} // namespace integration
