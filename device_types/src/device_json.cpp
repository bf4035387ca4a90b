#include "device_types/json.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/json_typed.hpp"
#include "platform/refusal_text.hpp"

namespace device_types {

namespace json = platform::json;

namespace {

json::Result<void> read_channel_field(json::Reader& reader, std::size_t field,
                                      ChannelState& state) {
  switch (field) {
  case 0:
    return json::store_field(state.num, json::read_unsigned<std::uint8_t>(reader));
  case 1:
    return json::store_field(state.on_state, read_on_state_json(reader));
  case 2:
    return json::store_field(state.intensity, json::read_unsigned<std::uint16_t>(reader));
  case 3:
    return json::store_field(state.pulse_duration_usec, json::read_unsigned<std::uint32_t>(reader));
  case 4:
    return json::store_field(state.pulse_period_usec, json::read_unsigned<std::uint32_t>(reader));
  default:
    return json::store_field(state.num_pulses, json::read_unsigned<std::uint16_t>(reader));
  }
}

} // namespace

void write_on_state_json(json::Writer& out, std::string_view key, OnState state) {
  out.key(key);
  out.string(on_state_name(state));
}

void write_channel_state_json(json::Writer& out, const ChannelState& state) {
  const auto& f = channel_state_fields;
  out.begin_object();
  out.key(f[0]);
  out.unsigned_integer(state.num);
  write_on_state_json(out, f[1], state.on_state);
  out.key(f[2]);
  out.unsigned_integer(state.intensity);
  out.key(f[3]);
  out.unsigned_integer(state.pulse_duration_usec);
  out.key(f[4]);
  out.unsigned_integer(state.pulse_period_usec);
  out.key(f[5]);
  out.unsigned_integer(state.num_pulses);
  out.end_object();
}

void write_device_state_json(json::Writer& out, const DeviceState& state) {
  out.begin_object();
  out.key("max_intensity");
  out.unsigned_integer(state.max_intensity);
  out.key("ch1");
  write_channel_state_json(out, state.ch1);
  out.key("ch2");
  write_channel_state_json(out, state.ch2);
  out.key("ch3");
  write_channel_state_json(out, state.ch3);
  out.end_object();
}

void write_to_device_json(json::Writer& out, const ToDevice& command) {
  struct Member {
    json::Writer& out;
    void operator()(const SetChannel& c) const {
      out.key("SetChannel");
      write_channel_state_json(out, c.state);
    }
    void operator()(const EchoRequest& c) const {
      out.key("EchoRequest");
      out.begin_array();
      for (const auto byte : c.bytes) {
        out.unsigned_integer(byte);
      }
      out.end_array();
    }
    void operator()(const Start& c) const {
      out.key("Start");
      out.begin_object();
      out.key("channel_num");
      out.unsigned_integer(c.channel_num);
      write_on_state_json(out, "next_state", c.next_state);
      out.end_object();
    }
  };
  out.begin_object();
  std::visit(Member{out}, command);
  out.end_object();
}

std::expected<ChannelState, json::ReadError> read_channel_state_json(std::string_view text) {
  return json::read_text(text, [](json::Reader& reader) -> json::Result<ChannelState> {
    ChannelState state{};
    const json::StructShape shape{"ChannelState", channel_state_fields};
    auto read = json::read_struct(reader, shape, [&](json::Reader& r, std::size_t field) {
      return read_channel_field(r, field, state);
    });
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    return state;
  });
}

json::Result<OnState> read_on_state_json(json::Reader& reader) {
  const auto index = json::read_unit_variant(reader, on_state_names);
  if (!index) {
    return std::unexpected(index.error());
  }
  return static_cast<OnState>(*index);
}

std::expected<OnState, std::string> on_state_from_json_name(std::string_view name) {
  const auto found = std::find(on_state_names.begin(), on_state_names.end(), name);
  if (found == on_state_names.end()) {
    return std::unexpected(platform::unknown_variant_text(name, on_state_names));
  }
  return static_cast<OnState>(found - on_state_names.begin());
}

std::size_t channel_state_field_index(std::string_view key) {
  const auto found = std::find(channel_state_fields.begin(), channel_state_fields.end(), key);
  return static_cast<std::size_t>(found - channel_state_fields.begin());
}

} // namespace device_types
