/*
 * Implements the device JSON functions by handing each type to the platform's described-type
 * helpers. Writers put keys in field order, and readers use read_described, with read_text
 * requiring the whole text to be one value. Name and key lookups search the described name arrays
 * in order.
 */
#include "device_types/json.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/json/described.hpp"
#include "platform/text/refusal_text.hpp"

namespace device_types {

namespace json = platform::json;

void write_on_state_json(json::Writer& out, std::string_view key, OnState state) {
  out.key(key);
  json::write_described<json::KeyOrder::Fields>(out, state);
}

void write_channel_state_json(json::Writer& out, const ChannelState& state) {
  json::write_described<json::KeyOrder::Fields>(out, state);
}

void write_device_state_json(json::Writer& out, const DeviceState& state) {
  json::write_described<json::KeyOrder::Fields>(out, state);
}

void write_to_device_json(json::Writer& out, const ToDevice& command) {
  json::write_described<json::KeyOrder::Fields>(out, command);
}

std::expected<ChannelState, json::ReadError> read_channel_state_json(std::string_view text) {
  return json::read_text(text, json::read_described<ChannelState>);
}

json::Result<OnState> read_on_state_json(json::Reader& reader) {
  return json::read_described<OnState>(reader);
}

// A name's position in the described array is its enum value, since OnState runs 0, 1, 2 in
// declaration order. Example: "PulseTrainOn" is found at index 2. "off" fails, because matching is
// byte for byte.
std::expected<OnState, std::string> on_state_from_json_name(std::string_view name) {
  constexpr auto& names = platform::described::variant_names<OnState>;
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) {
    return std::unexpected(platform::unknown_variant_text(name, names));
  }
  return static_cast<OnState>(found - names.begin());
}

// An unknown key leaves find at end(), so the distance equals the field count, 6. Example:
// "num_pulses" is at index 5.
std::size_t channel_state_field_index(std::string_view key) {
  constexpr auto& fields = platform::described::field_names<ChannelState>;
  return static_cast<std::size_t>(std::find(fields.begin(), fields.end(), key) - fields.begin());
}

} // namespace device_types
