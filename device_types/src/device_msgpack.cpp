#include "device_types/msgpack.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <string>
#include <type_traits>

#include "msgpack_reader.hpp"
#include "msgpack_writer.hpp"
#include "platform/describe/described.hpp"
#include "platform/text/refusal_text.hpp"

namespace device_types {

namespace {

// --- writing ---

// A described value: an enumeration as [index, nil], a record as a map
// keyed by field name in field order, a choice as [index, payload] (the
// wrapped value or the record), a byte array as an array.
template <typename T> void write_described(MsgpackWriter& out, const T& value) {
  namespace described = platform::described;
  if constexpr (described::Enum<T>) {
    out.array_header(2);
    out.unsigned_integer(static_cast<std::uint8_t>(value));
    out.nil();
  } else if constexpr (described::Record<T>) {
    out.begin_map(described::field_count<T>);
    described::for_each_field<T>([&](auto field) {
      out.key(field.name);
      write_described(out, value.*field.pointer);
    });
    out.end_map();
  } else if constexpr (described::Choice<T>) {
    out.array_header(2);
    out.unsigned_integer(static_cast<std::uint32_t>(value.index()));
    std::visit(
        [&](const auto& chosen) {
          if constexpr (described::Wrapper<std::remove_cvref_t<decltype(chosen)>>) {
            write_described(out, described::wrapped(chosen));
          } else {
            write_described(out, chosen);
          }
        },
        value);
  } else if constexpr (std::unsigned_integral<T>) {
    out.unsigned_integer(value);
  } else {
    out.array_header(value.size());
    for (const auto byte : value) {
      out.unsigned_integer(byte);
    }
  }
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

// A field's value, by the field's type: an integer of its width, or the
// device's name.
template <typename T> CodecResult<T> read_field_value(MsgpackReader& in) {
  if constexpr (std::same_as<T, std::string_view>) {
    return read_name(in);
  } else {
    return read_uint<T>(in);
  }
}

template <platform::described::Record T>
CodecResult<void> read_field(MsgpackReader& in, T& record, std::size_t index) {
  return platform::described::with_field<T>(index, [&](auto field) -> CodecResult<void> {
    using Field = std::remove_cvref_t<decltype(record.*field.pointer)>;
    auto value = read_field_value<Field>(in);
    if (!value) {
      return std::unexpected(value.error());
    }
    record.*field.pointer = *value;
    return {};
  });
}

// A record as a map: keys as text or bin, unknown keys' values skipped, a
// field seen twice refused when its key comes again, then the first missing
// field in field order refused.
template <platform::described::Record T>
CodecResult<T> read_record_map(MsgpackReader& in, std::uint64_t entries) {
  constexpr auto& names = platform::described::field_names<T>;
  T record{};
  std::array<bool, names.size()> seen{};
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto key = read_info_key(in);
    if (!key) {
      return std::unexpected(key.error());
    }
    const auto index =
        static_cast<std::size_t>(std::find(names.begin(), names.end(), *key) - names.begin());
    CodecResult<void> value;
    if (index == names.size()) {
      if (auto head = in.read_head(); head) {
        value = in.skip(*head);
      } else {
        value = std::unexpected(head.error());
      }
    } else if (seen[index]) {
      value = std::unexpected(refusal(platform::duplicate_field_text(names[index])));
    } else {
      value = read_field(in, record, index);
      seen[index] = true;
    }
    if (!value) {
      return std::unexpected(value.error());
    }
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (!seen[index]) {
      return std::unexpected(refusal(platform::missing_field_text(names[index])));
    }
  }
  return record;
}

// A record as the array of its field values in field order; an array too
// short is refused where its end is reached, elements beyond are left unread.
template <platform::described::Record T>
CodecResult<T> read_record_array(MsgpackReader& in, std::uint64_t elements) {
  constexpr std::size_t count = platform::described::field_count<T>;
  T record{};
  for (std::size_t index = 0; index < count; ++index) {
    if (elements <= index) {
      return std::unexpected(refusal(platform::invalid_length_text(
          elements, "tuple of " + std::to_string(count) + " elements")));
    }
    if (auto value = read_field(in, record, index); !value) {
      return std::unexpected(value.error());
    }
  }
  return record;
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
  write_described(out, command);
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
    return read_record_map<DeviceInfoResponseV1>(in, head->size);
  case Family::Array:
    return read_record_array<DeviceInfoResponseV1>(in, head->size);
  default:
    return std::unexpected(in.invalid_type(
        *head, "struct " + std::string(platform::described::record_name<DeviceInfoResponseV1>)));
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
