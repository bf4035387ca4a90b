#include "device_types/types.hpp"

#include "platform/debug_text.hpp"

namespace device_types {

namespace {

ChannelState default_channel(std::uint8_t num) {
  return ChannelState{.num = num,
                      .on_state = OnState::Off,
                      .intensity = 1,
                      .pulse_duration_usec = 1000,
                      .pulse_period_usec = 10000,
                      .num_pulses = 100};
}

std::string debug(const std::array<std::uint8_t, 8>& bytes) {
  return platform::debug_bytes(bytes.data(), bytes.size());
}

} // namespace

DeviceState DeviceState::default_state() {
  return DeviceState{.max_intensity = 16032,
                     .ch1 = default_channel(1),
                     .ch2 = default_channel(2),
                     .ch3 = default_channel(3)};
}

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

std::string_view on_state_name(OnState state) {
  return on_state_names.at(static_cast<std::size_t>(state));
}

std::string debug(OnState state) {
  return std::string(on_state_name(state));
}

std::string debug(const ChannelState& state) {
  const auto& f = channel_state_fields;
  return platform::debug_struct("ChannelState", {{f[0], std::to_string(state.num)},
                                                 {f[1], debug(state.on_state)},
                                                 {f[2], std::to_string(state.intensity)},
                                                 {f[3], std::to_string(state.pulse_duration_usec)},
                                                 {f[4], std::to_string(state.pulse_period_usec)},
                                                 {f[5], std::to_string(state.num_pulses)}});
}

std::string debug(const DeviceState& state) {
  return platform::debug_struct("DeviceState",
                                {{"max_intensity", std::to_string(state.max_intensity)},
                                 {"ch1", debug(state.ch1)},
                                 {"ch2", debug(state.ch2)},
                                 {"ch3", debug(state.ch3)}});
}

std::string debug(const DeviceInfoResponseV1& info) {
  return platform::debug_struct("DeviceInfoResponseV1", {{"meta", std::to_string(info.meta)},
                                                         {"name", platform::debug_quote(info.name)},
                                                         {"v", std::to_string(info.v)}});
}

std::string debug(const ToDevice& command) {
  struct Visitor {
    std::string operator()(const SetChannel& c) const {
      return platform::debug_tuple("SetChannel", {debug(c.state)});
    }
    std::string operator()(const EchoRequest& c) const {
      return platform::debug_tuple("EchoRequest", {debug(c.bytes)});
    }
    std::string operator()(const Start& c) const {
      return platform::debug_struct("Start", {{"channel_num", std::to_string(c.channel_num)},
                                              {"next_state", debug(c.next_state)}});
    }
  };
  return std::visit(Visitor{}, command);
}

std::string debug(const FromDevice& message) {
  const auto& echo = std::get<EchoResponse>(message);
  return platform::debug_tuple("EchoResponse", {debug(echo.bytes)});
}

} // namespace device_types
