#pragma once
// The program's one shared record: the desired device state, the device
// path, the connection status, the commands waiting for the device, and the
// host's time.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "device_types/types.hpp"
#include "platform/describe/described.hpp"
#include "platform/json/writer.hpp"

namespace vemo_host_server {

struct CorrectDeviceConnected {
  std::string text;
  friend bool operator==(const CorrectDeviceConnected&, const CorrectDeviceConnected&) = default;
};
PLATFORM_DESCRIBE_RECORD(CorrectDeviceConnected, (text))

struct NoDevice {
  std::string text;
  friend bool operator==(const NoDevice&, const NoDevice&) = default;
};
PLATFORM_DESCRIBE_RECORD(NoDevice, (text))

using ConnectionState = std::variant<CorrectDeviceConnected, NoDevice>;

struct DeviceConnectionStatus {
  double when; // written anew with every write of the status
  ConnectionState state;
  friend bool operator==(const DeviceConnectionStatus&, const DeviceConnectionStatus&) = default;
};
PLATFORM_DESCRIBE_RECORD(DeviceConnectionStatus, (when, state))

// At most this many commands wait in `cmd_queue`: the device takes about ten a
// second, so a longer queue only delays every later command and makes each
// push of the record larger (256 commands keep a push under about 40 KB).
// `set_chan` refuses a command while the queue is full; a command that the
// serial loop took but could not write completely goes back even then, as it
// was accepted already.
inline constexpr std::size_t kMaxQueuedCommands = 256;

// Equality is field by field; times compare as numbers (NaN never equal,
// 0.0 equal to -0.0), texts byte by byte, the queue element by element.
struct StoreType {
  device_types::DeviceState device;
  std::string device_file;
  DeviceConnectionStatus device_connection_status;
  std::vector<device_types::ToDevice> cmd_queue; // newest first
  double host_time;

  // The record at start-up: default device, `NoDevice` "program starting"
  // stamped with one clock reading, empty queue, host time from a second one.
  static StoreType initial(std::string device_file);

  friend bool operator==(const StoreType&, const StoreType&) = default;
};
PLATFORM_DESCRIBE_RECORD(StoreType,
                         (device, device_file, device_connection_status, cmd_queue, host_time))

// The record as one compact JSON object, members in declaration order.
void write_json(platform::json::Writer& writer, const StoreType& record);
// The same with the keys of every object in ascending byte order, as the
// browsers receive it.
void write_sorted_json(platform::json::Writer& writer, const StoreType& record);

} // namespace vemo_host_server
