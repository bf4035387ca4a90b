/*
 * Builds the device's default state, replaces one of its three channels by number, and renders the
 * debug text of each device type from its description.
 */
#include "device_types/types.hpp"

#include "platform/describe/debug_described.hpp"

namespace device_types {

namespace {

// Every default channel is off, with intensity 1, 1000 µs pulses every 10000 µs, and 100 pulses;
// only num differs.
ChannelState default_channel(std::uint8_t num) {
  return ChannelState{.num = num,
                      .on_state = OnState::Off,
                      .intensity = 1,
                      .pulse_duration_usec = 1000,
                      .pulse_period_usec = 10000,
                      .num_pulses = 100};
}

} // namespace

// Channels 1, 2 and 3 go into ch1, ch2 and ch3, so each slot's num matches its name.
DeviceState DeviceState::default_state() {
  return DeviceState{.max_intensity = 16032,
                     .ch1 = default_channel(1),
                     .ch2 = default_channel(2),
                     .ch3 = default_channel(3)};
}

// The slot is chosen by the state's own num. Nums 1 to 3 overwrite a channel and return true, and
// any other num, including 0 or 4, changes nothing and returns false.
bool DeviceState::set_channel(const ChannelState& state) {
  switch (state.num) {
  case 1:
    ch1 = state;
    return true;
  case 2:
    ch2 = state;
    return true;
  case 3:
    ch3 = state;
    return true;
  default:
    return false;
  }
}

std::string debug(OnState state) {
  return platform::debug_described(state);
}

std::string debug(const ChannelState& state) {
  return platform::debug_described(state);
}

std::string debug(const DeviceState& state) {
  return platform::debug_described(state);
}

std::string debug(const DeviceInfoResponseV1& info) {
  return platform::debug_described(info);
}

std::string debug(const ToDevice& command) {
  return platform::debug_described(command);
}

std::string debug(const FromDevice& message) {
  return platform::debug_described(message);
}

} // namespace device_types
