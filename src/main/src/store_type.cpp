#include "vemo_host_server/store_type.hpp"

#include "device_types/json.hpp"
#include "vemo_host_server/clock.hpp"

namespace vemo_host_server {
namespace {

void write_connection_state(platform::json::Writer& writer, const ConnectionState& state) {
  writer.begin_object();
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        writer.key(std::is_same_v<T, NoDevice> ? "NoDevice" : "CorrectDeviceConnected");
        writer.string(variant.text);
      },
      state);
  writer.end_object();
}

} // namespace

StoreType StoreType::initial(std::string device_file) {
  const double when = now_timestamp();
  const double host_time = now_timestamp();
  return StoreType{device_types::DeviceState::default_state(),
                   std::move(device_file),
                   DeviceConnectionStatus{when, NoDevice{"program starting"}},
                   {},
                   host_time};
}

void write_json(platform::json::Writer& writer, const StoreType& record) {
  writer.begin_object();
  writer.key("device");
  device_types::write_device_state_json(writer, record.device);
  writer.key("device_file");
  writer.string(record.device_file);
  writer.key("device_connection_status");
  writer.begin_object();
  writer.key("when");
  writer.floating(record.device_connection_status.when);
  writer.key("state");
  write_connection_state(writer, record.device_connection_status.state);
  writer.end_object();
  writer.key("cmd_queue");
  writer.begin_array();
  for (const auto& command : record.cmd_queue) {
    device_types::write_to_device_json(writer, command);
  }
  writer.end_array();
  writer.key("host_time");
  writer.floating(record.host_time);
  writer.end_object();
}

} // namespace vemo_host_server
