#pragma once
// A MessagePack cursor over one frame's bytes. It reads a value's head (its
// type and count or length), the bytes of a text or bin value in place, and
// skips or describes whole values. No read goes past the input: a shortfall
// is EndOfStream. Floats and the unused byte 0xC1 are BadType wherever they
// stand.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "device_types/codec_error.hpp"

namespace device_types {

template <typename T> using CodecResult = std::expected<T, CodecError>;

enum class Family { Unsigned, Negative, Bool, Nil, Str, Bin, Array, Map, Ext };

// A value's head. Integers and booleans are complete in it; a text, bin or
// ext value's bytes and an array's or map's elements follow it.
struct Head {
  Family family;
  // Unsigned: the number; Bool: 0 or 1; Str, Bin, Ext: the data's length;
  // Array: the element count; Map: the entry count.
  std::uint64_t size = 0;
  // Negative: the number.
  std::int64_t negative = 0;
};

class MsgpackReader {
public:
  explicit MsgpackReader(std::span<const std::uint8_t> input) : input_(input) {}

  CodecResult<Head> read_head();
  // The next `length` bytes, in place.
  CodecResult<std::span<const std::uint8_t>> read_bytes(std::uint64_t length);
  // The next `length` bytes as UTF-8 text, in place; Utf8Error when invalid.
  CodecResult<std::string_view> read_text(std::uint64_t length);

  // Reads the rest of the value whose head was just read, whatever it holds.
  CodecResult<void> skip(const Head& head);
  // Reads the data of a scalar whose head was just read and describes the
  // value ("integer `5`", "string \"x\"", "sequence", ...); an array's or
  // map's elements are left unread.
  CodecResult<std::string> describe(const Head& head);
  // "invalid type: <the value found>, expected <expected>" for the value
  // whose head was just read.
  CodecError invalid_type(const Head& head, std::string_view expected);

  // A whole value that must be an integer from 0 to `max`; `type_name` is
  // what the refusals expect.
  CodecResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view type_name);

private:
  CodecResult<std::uint64_t> read_big_endian(std::size_t width);

  std::span<const std::uint8_t> input_;
};

} // namespace device_types
