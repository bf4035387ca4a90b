/*
 * Creates the starting store record, and writes a record as JSON through the described-type
 * writer, with keys either in field order or sorted.
 */
#include "vemo_host_server/store_type.hpp"

#include "platform/json/described.hpp"
#include "vemo_host_server/clock.hpp"

namespace vemo_host_server {

// The connection status and the host time are stamped by two separate clock reads. The command
// queue starts empty.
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
  platform::json::write_described<platform::json::KeyOrder::Fields>(writer, record);
}

void write_sorted_json(platform::json::Writer& writer, const StoreType& record) {
  platform::json::write_described<platform::json::KeyOrder::Sorted>(writer, record);
}

} // namespace vemo_host_server
