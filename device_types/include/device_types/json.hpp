#pragma once
// The device types as JSON: the writers used for the record pushed to the
// browser, and the reader of the ChannelState that the browser sends.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "device_types/types.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace device_types {

// The writers follow the types' one description (types.hpp), keys in field
// order: a record is an object keyed by field name, an OnState its variant's
// name, a ToDevice an object whose one key is the command's name and whose
// value is the command's payload (SetChannel's channel state, EchoRequest's
// eight bytes as an array, Start's two fields as an object). The browser
// page relies on these forms.

// `key`, then the variant's name, as one member of the object being written.
void write_on_state_json(platform::json::Writer& out, std::string_view key, OnState state);
void write_channel_state_json(platform::json::Writer& out, const ChannelState& state);
void write_device_state_json(platform::json::Writer& out, const DeviceState& state);
void write_to_device_json(platform::json::Writer& out, const ToDevice& command);

// A whole JSON text holding one ChannelState: an object whose six keys may
// come in any order (unknown keys ignored), or the array of the six values in
// field order. The error's message says what was refused.
std::expected<ChannelState, platform::json::ReadError>
read_channel_state_json(std::string_view text);

// An OnState at the reader's position: its name as a string, or an object
// whose one key is the name and whose value is null.
platform::json::Result<OnState> read_on_state_json(platform::json::Reader& reader);

// The OnState a name stands for, byte for byte; any other name gets the
// unknown-variant message.
std::expected<OnState, std::string> on_state_from_json_name(std::string_view name);

// The field a ChannelState key names, 0 ("num") to 5 ("num_pulses"), byte for
// byte; 6 for any other key.
std::size_t channel_state_field_index(std::string_view key);

} // namespace device_types
