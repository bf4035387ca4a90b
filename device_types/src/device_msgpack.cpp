#include "device_types/msgpack.hpp"

#include <concepts>
#include <limits>
#include <optional>
#include <string>

#include "msgpack_reader.hpp"
#include "msgpack_writer.hpp"
#include "platform/refusal_text.hpp"

namespace device_types {

namespace {

// --- writing ---

void write_on_state(MsgpackWriter& out, OnState state) {
  out.array_header(2);
  out.unsigned_integer(static_cast<std::uint8_t>(state));
  out.nil();
}

void write_channel_state(MsgpackWriter& out, const ChannelState& state) {
  const auto& f = channel_state_fields;
  out.begin_map(f.size());
  out.key(f[0]);
  out.unsigned_integer(state.num);
  out.key(f[1]);
  write_on_state(out, state.on_state);
  out.key(f[2]);
  out.unsigned_integer(state.intensity);
  out.key(f[3]);
  out.unsigned_integer(state.pulse_duration_usec);
  out.key(f[4]);
  out.unsigned_integer(state.pulse_period_usec);
  out.key(f[5]);
  out.unsigned_integer(state.num_pulses);
  out.end_map();
}

void write_bytes(MsgpackWriter& out, const std::array<std::uint8_t, 8>& bytes) {
  out.array_header(bytes.size());
  for (const auto byte : bytes) {
    out.unsigned_integer(byte);
  }
}

void write_start(MsgpackWriter& out, const Start& start) {
  out.begin_map(2);
  out.key("channel_num");
  out.unsigned_integer(start.channel_num);
  out.key("next_state");
  write_on_state(out, start.next_state);
  out.end_map();
}

// --- reading ---

CodecError refusal(std::string message) {
  return CodecError::other(std::move(message));
}

// A whole value that must be an integer of type T ("expected u8" otherwise).
template <std::unsigned_integral T> CodecResult<T> read_uint(MsgpackReader& in) {
  const auto value =
      in.read_unsigned(std::numeric_limits<T>::max(), platform::unsigned_type_name<T>());
  if (!value) {
    return std::unexpected(value.error());
  }
  return static_cast<T>(*value);
}

// The device's name: text, or bin data that is valid UTF-8; left in the frame.
CodecResult<std::string_view> read_name(MsgpackReader& in) {
  const auto head = in.read_head();
  if (!head) {
    return std::unexpected(head.error());
  }
  if (head->family != Family::Str && head->family != Family::Bin) {
    return std::unexpected(in.invalid_type(*head, "a string"));
  }
  return in.read_text(head->size);
}

// A key of the information map: text (valid UTF-8) or bin data, as bytes.
CodecResult<std::string_view> read_info_key(MsgpackReader& in) {
  const auto head = in.read_head();
  if (!head) {
    return std::unexpected(head.error());
  }
  if (head->family == Family::Str) {
    return in.read_text(head->size);
  }
  if (head->family == Family::Bin) {
    const auto bytes = in.read_bytes(head->size);
    if (!bytes) {
      return std::unexpected(bytes.error());
    }
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  return std::unexpected(in.invalid_type(*head, "field identifier"));
}

// Stores a field's value read by `read` unless the field was already seen.
template <typename T, typename Read>
CodecResult<void> read_field_once(MsgpackReader& in, std::optional<T>& field, std::string_view name,
                                  Read read) {
  if (field) {
    return std::unexpected(refusal(platform::duplicate_field_text(name)));
  }
  auto value = read(in);
  if (!value) {
    return std::unexpected(value.error());
  }
  field = *value;
  return {};
}

CodecResult<DeviceInfoResponseV1> read_info_map(MsgpackReader& in, std::uint64_t entries) {
  std::optional<std::uint8_t> meta;
  std::optional<std::string_view> name;
  std::optional<std::uint16_t> v;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto key = read_info_key(in);
    if (!key) {
      return std::unexpected(key.error());
    }
    CodecResult<void> value;
    if (*key == "meta") {
      value = read_field_once(in, meta, "meta", read_uint<std::uint8_t>);
    } else if (*key == "name") {
      value = read_field_once(in, name, "name", read_name);
    } else if (*key == "v") {
      value = read_field_once(in, v, "v", read_uint<std::uint16_t>);
    } else if (auto head = in.read_head(); head) {
      value = in.skip(*head);
    } else {
      value = std::unexpected(head.error());
    }
    if (!value) {
      return std::unexpected(value.error());
    }
  }
  if (!meta) {
    return std::unexpected(refusal(platform::missing_field_text("meta")));
  }
  if (!name) {
    return std::unexpected(refusal(platform::missing_field_text("name")));
  }
  if (!v) {
    return std::unexpected(refusal(platform::missing_field_text("v")));
  }
  return DeviceInfoResponseV1{*meta, *name, *v};
}

CodecResult<DeviceInfoResponseV1> read_info_array(MsgpackReader& in, std::uint64_t elements) {
  const auto too_short = [&] {
    return std::unexpected(refusal(platform::invalid_length_text(elements, "tuple of 3 elements")));
  };
  if (elements < 1) {
    return too_short();
  }
  const auto meta = read_uint<std::uint8_t>(in);
  if (!meta) {
    return std::unexpected(meta.error());
  }
  if (elements < 2) {
    return too_short();
  }
  const auto name = read_name(in);
  if (!name) {
    return std::unexpected(name.error());
  }
  if (elements < 3) {
    return too_short();
  }
  const auto v = read_uint<std::uint16_t>(in);
  if (!v) {
    return std::unexpected(v.error());
  }
  return DeviceInfoResponseV1{*meta, *name, *v};
}

CodecResult<EchoResponse> read_echo_bytes(MsgpackReader& in) {
  constexpr std::string_view expected = "an array of length 8";
  const auto head = in.read_head();
  if (!head) {
    return std::unexpected(head.error());
  }
  if (head->family != Family::Array) {
    return std::unexpected(in.invalid_type(*head, expected));
  }
  EchoResponse echo{};
  for (std::size_t i = 0; i < echo.bytes.size(); ++i) {
    if (i >= head->size) {
      return std::unexpected(refusal(platform::invalid_length_text(i, expected)));
    }
    const auto byte = read_uint<std::uint8_t>(in);
    if (!byte) {
      return std::unexpected(byte.error());
    }
    echo.bytes[i] = *byte;
  }
  return echo;
}

} // namespace

std::expected<std::vector<std::uint8_t>, CodecError>
write_to_device_msgpack(const ToDevice& command) {
  MsgpackWriter out;
  out.array_header(2);
  out.unsigned_integer(static_cast<std::uint32_t>(command.index()));
  struct Payload {
    MsgpackWriter& out;
    void operator()(const SetChannel& c) const { write_channel_state(out, c.state); }
    void operator()(const EchoRequest& c) const { write_bytes(out, c.bytes); }
    void operator()(const Start& c) const { write_start(out, c); }
  };
  std::visit(Payload{out}, command);
  return std::move(out).finish();
}

std::expected<DeviceInfoResponseV1, CodecError>
read_device_info(std::span<const std::uint8_t> frame) {
  MsgpackReader in(frame);
  const auto head = in.read_head();
  if (!head) {
    return std::unexpected(head.error());
  }
  switch (head->family) {
  case Family::Map:
    return read_info_map(in, head->size);
  case Family::Array:
    return read_info_array(in, head->size);
  default:
    return std::unexpected(in.invalid_type(*head, "struct DeviceInfoResponseV1"));
  }
}

std::expected<FromDevice, CodecError> read_from_device(std::span<const std::uint8_t> frame) {
  constexpr std::string_view expected = "a tuple of size 1";
  MsgpackReader in(frame);
  const auto head = in.read_head();
  if (!head) {
    return std::unexpected(head.error());
  }
  if (head->family != Family::Array) {
    return std::unexpected(in.invalid_type(*head, expected));
  }
  if (head->size == 0) {
    return std::unexpected(refusal(platform::invalid_length_text(0, expected)));
  }
  const auto index = read_uint<std::size_t>(in);
  if (!index) {
    return std::unexpected(index.error());
  }
  if (*index != 0) {
    return std::unexpected(refusal(platform::invalid_value_text(platform::found_unsigned(*index),
                                                                "variant index 0 <= i < 1")));
  }
  // The payload is the next value in the stream; the array's count only has
  // to announce the index.
  auto echo = read_echo_bytes(in);
  if (!echo) {
    return std::unexpected(echo.error());
  }
  return FromDevice{*echo};
}

} // namespace device_types
