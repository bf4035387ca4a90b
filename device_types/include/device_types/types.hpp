#pragma once
// The device protocol's message types: one channel's settings, the whole
// device's desired state, the device's information reply, and the commands
// and messages that travel between host and device. Plain values with
// field-wise equality; field and variant order is the wire order. Each is
// described once (below its definition): its encoders, readers and debug
// text are written from that description.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/describe/described.hpp"

namespace device_types {

// A channel's output mode; the value is the variant index on the wire.
enum class OnState : std::uint8_t { Off = 0, ConstantOn = 1, PulseTrainOn = 2 };
BOOST_DESCRIBE_ENUM(OnState, Off, ConstantOn, PulseTrainOn)

struct ChannelState {
  std::uint8_t num;
  OnState on_state;
  std::uint16_t intensity;
  std::uint32_t pulse_duration_usec;
  std::uint32_t pulse_period_usec;
  std::uint16_t num_pulses;

  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};
PLATFORM_DESCRIBE_RECORD(ChannelState, (num, on_state, intensity, pulse_duration_usec,
                                        pulse_period_usec, num_pulses))

struct DeviceState {
  std::uint16_t max_intensity;
  ChannelState ch1;
  ChannelState ch2;
  ChannelState ch3;

  // The state at start-up: maximum intensity 16032, every channel off with
  // intensity 1 and 100 pulses of 1000 us every 10000 us.
  static DeviceState default_state();

  // Replaces the whole channel named by `state.num` (1, 2 or 3). Any other
  // number changes nothing and yields false.
  [[nodiscard]] bool set_channel(const ChannelState& state);

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};
PLATFORM_DESCRIBE_RECORD(DeviceState, (max_intensity, ch1, ch2, ch3))

// The device's reply to the information request. `name` refers into the
// received frame, so the reply must not outlive the frame's bytes.
struct DeviceInfoResponseV1 {
  std::uint8_t meta;
  std::string_view name;
  std::uint16_t v;

  friend bool operator==(const DeviceInfoResponseV1&, const DeviceInfoResponseV1&) = default;
};
PLATFORM_DESCRIBE_RECORD(DeviceInfoResponseV1, (meta, name, v))

// Commands for the device; the variant index is the one on the wire.
struct SetChannel {
  ChannelState state;
  friend bool operator==(const SetChannel&, const SetChannel&) = default;
};
struct EchoRequest {
  std::array<std::uint8_t, 8> bytes;
  friend bool operator==(const EchoRequest&, const EchoRequest&) = default;
};
struct Start {
  std::uint8_t channel_num;
  OnState next_state;
  friend bool operator==(const Start&, const Start&) = default;
};
PLATFORM_DESCRIBE_RECORD(SetChannel, (state))
PLATFORM_DESCRIBE_RECORD(EchoRequest, (bytes))
PLATFORM_DESCRIBE_RECORD(Start, (channel_num, next_state))
using ToDevice = std::variant<SetChannel, EchoRequest, Start>;

// Messages from the device.
struct EchoResponse {
  std::array<std::uint8_t, 8> bytes;
  friend bool operator==(const EchoResponse&, const EchoResponse&) = default;
};
PLATFORM_DESCRIBE_RECORD(EchoResponse, (bytes))
using FromDevice = std::variant<EchoResponse>;

// Debug texts: a variant without payload is its name, records in the struct
// form, variants with a payload in the tuple form.
std::string debug(OnState state);
std::string debug(const ChannelState& state);
std::string debug(const DeviceState& state);
std::string debug(const DeviceInfoResponseV1& info);
std::string debug(const ToDevice& command);
std::string debug(const FromDevice& message);

} // namespace device_types
