/*
 * Decodes MessagePack from a span that only shrinks. Each read takes bytes off the front of
 * input_, so after a head is read, its data or elements must be read in stream order. read_head
 * turns a marker byte and any count after it into a Head. read_bytes and read_text return views
 * into the frame without copying. skip and describe consume the rest of a value, and invalid_type
 * and read_unsigned build the refusal texts the decoders return. A shortfall in any single read
 * consumes nothing of that read and gives EndOfStream.
 */
#include "msgpack_reader.hpp"

#include "platform/text/refusal_text.hpp"
#include "platform/text/utf8.hpp"

namespace device_types {

namespace {

// Reinterprets the bytes as chars without copying, so the view is valid only as long as the frame
// is.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// Builds the number most significant byte first: with width 2, bytes 0x01 0x02 give 0x0102 = 258.
// A width above 8 would shift the first bytes out of the 64-bit value.
CodecResult<std::uint64_t> MsgpackReader::read_big_endian(std::size_t width) {
  if (input_.size() < width) {
    return std::unexpected(CodecError::end_of_stream());
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | input_[i];
  }
  // The cursor moves only after the length check has passed, so a short input leaves it where it
  // was.
  input_ = input_.subspan(width);
  return value;
}

// A failure after the marker, such as a missing count byte, leaves the marker consumed, so the
// reader cannot be retried at the same value.
CodecResult<Head> MsgpackReader::read_head() {
  const auto marker_read = read_big_endian(1);
  if (!marker_read) {
    return std::unexpected(marker_read.error());
  }
  const auto marker = static_cast<std::uint8_t>(*marker_read);
  // A family whose count or length follows the marker in `width` bytes.
  const auto counted = [&](Family family, std::size_t width) -> CodecResult<Head> {
    const auto size = read_big_endian(width);
    if (!size) {
      return std::unexpected(size.error());
    }
    return Head{family, *size};
  };
  // An ext value: its length (given, or in `width` bytes), then its type byte.
  const auto ext = [&](std::uint64_t fixed_length, std::size_t width) -> CodecResult<Head> {
    // Fixext markers pass width 0 with their fixed length, and ext 8/16/32 read the length. The
    // type byte is read and dropped, so size counts only the data that follows.
    auto length = width == 0 ? CodecResult<std::uint64_t>(fixed_length) : read_big_endian(width);
    if (!length) {
      return std::unexpected(length.error());
    }
    if (auto type = read_big_endian(1); !type) {
      return std::unexpected(type.error());
    }
    return Head{Family::Ext, *length};
  };
  const auto signed_integer = [&](std::size_t width) -> CodecResult<Head> {
    const auto raw = read_big_endian(width);
    if (!raw) {
      return std::unexpected(raw.error());
    }
    // Sign-extend the `width`-byte two's complement number.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    // Shifting the number up to bit 63 and then arithmetically back down copies its top bit into
    // the upper bits. For width 1, raw 0xFF becomes 0xFF00000000000000 and then -1. For width 8
    // the shift is 0 and the cast alone gives the sign.
    const auto value = static_cast<std::int64_t>(*raw << shift) >> shift;
    // Non-negative signed encodings fold into Unsigned, so int8 5 and uint8 5 give the same Head
    // and read_unsigned accepts both.
    if (value >= 0) {
      return Head{Family::Unsigned, static_cast<std::uint64_t>(value)};
    }
    return Head{Family::Negative, 0, value};
  };

  // Positive fixint: markers 0x00 to 0x7F are the value itself.
  if (marker <= 0x7F) {
    return Head{Family::Unsigned, marker};
  }
  if (marker >= 0xE0) {
    // Negative fixint: the marker read as a signed byte, so 0xFF is -1 and 0xE0 is -32.
    return Head{Family::Negative, 0, static_cast<std::int8_t>(marker)};
  }
  if ((marker & 0xF0) == 0x80) {
    // Fixmap and fixarray keep their count in the low four bits, so 0x93 is an array of 3.
    return Head{Family::Map, marker & 0x0Fu};
  }
  if ((marker & 0xF0) == 0x90) {
    return Head{Family::Array, marker & 0x0Fu};
  }
  // Fixstr spans 0xA0 to 0xBF, so it needs the three-bit mask and leaves five bits for the length;
  // 0xA3 is a 3-byte string.
  if ((marker & 0xE0) == 0xA0) {
    return Head{Family::Str, marker & 0x1Fu};
  }
  switch (marker) {
  case 0xC0:
    return Head{Family::Nil};
  case 0xC2:
    return Head{Family::Bool, 0};
  case 0xC3:
    return Head{Family::Bool, 1};
  case 0xC4:
    return counted(Family::Bin, 1);
  case 0xC5:
    return counted(Family::Bin, 2);
  case 0xC6:
    return counted(Family::Bin, 4);
  case 0xC7:
    return ext(0, 1);
  case 0xC8:
    return ext(0, 2);
  case 0xC9:
    return ext(0, 4);
  case 0xCC:
    return counted(Family::Unsigned, 1);
  case 0xCD:
    return counted(Family::Unsigned, 2);
  case 0xCE:
    return counted(Family::Unsigned, 4);
  case 0xCF:
    return counted(Family::Unsigned, 8);
  case 0xD0:
    return signed_integer(1);
  case 0xD1:
    return signed_integer(2);
  case 0xD2:
    return signed_integer(4);
  case 0xD3:
    return signed_integer(8);
  case 0xD4:
    return ext(1, 0);
  case 0xD5:
    return ext(2, 0);
  case 0xD6:
    return ext(4, 0);
  case 0xD7:
    return ext(8, 0);
  case 0xD8:
    return ext(16, 0);
  case 0xD9:
    return counted(Family::Str, 1);
  case 0xDA:
    return counted(Family::Str, 2);
  case 0xDB:
    return counted(Family::Str, 4);
  case 0xDC:
    // Array 16/32 and map 16/32 read a 2- or 4-byte count; their elements still follow in the
    // stream.
    return counted(Family::Array, 2);
  case 0xDD:
    return counted(Family::Array, 4);
  case 0xDE:
    return counted(Family::Map, 2);
  case 0xDF:
    return counted(Family::Map, 4);
  default: // 0xC1 and the floats 0xCA, 0xCB
    return std::unexpected(CodecError::bad_type());
  }
}

// The 64-bit length is compared with what remains before it is cast to size_t, so a huge bin32 or
// str32 length is refused, not truncated.
CodecResult<std::span<const std::uint8_t>> MsgpackReader::read_bytes(std::uint64_t length) {
  if (input_.size() < length) {
    return std::unexpected(CodecError::end_of_stream());
  }
  const auto bytes = input_.first(static_cast<std::size_t>(length));
  input_ = input_.subspan(bytes.size());
  return bytes;
}

CodecResult<std::string_view> MsgpackReader::read_text(std::uint64_t length) {
  const auto bytes = read_bytes(length);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  const auto text = as_text(*bytes);
  // first_invalid_utf8 yields the offset of the first bad byte, and that offset becomes the
  // error's valid-up-to count. The bytes stay consumed even when refused.
  if (const auto invalid = platform::first_invalid_utf8(text)) {
    return std::unexpected(CodecError::utf8(*invalid));
  }
  return text;
}

// Example: for [1, {"a": 2}] the array owes 2 values and the map adds 2 more. The loop ends after
// the fifth head, the 2, when nothing is owed.
CodecResult<void> MsgpackReader::skip(const Head& first) {
  // Values still to read; counting instead of recursing keeps deep nesting
  // off the stack.
  std::uint64_t pending = 0;
  Head head = first;
  while (true) {
    switch (head.family) {
    case Family::Str:
    case Family::Bin:
    case Family::Ext:
      if (auto data = read_bytes(head.size); !data) {
        return std::unexpected(data.error());
      }
      break;
    case Family::Array:
      // pending is 64-bit, so even a map32's doubled count fits without wrapping.
      pending += head.size;
      break;
    case Family::Map:
      pending += 2 * head.size;
      break;
    // Integers, booleans and nil are complete in their head and owe nothing.
    default:
      break;
    }
    if (pending == 0) {
      return {};
    }
    --pending;
    auto next = read_head();
    if (!next) {
      return std::unexpected(next.error());
    }
    head = *next;
  }
}

// A Str's text is read and checked, so invalid UTF-8 surfaces as Utf8Error instead of a
// description. An Ext is given the same text as a map.
CodecResult<std::string> MsgpackReader::describe(const Head& head) {
  switch (head.family) {
  case Family::Unsigned:
    return platform::found_unsigned(head.size);
  case Family::Negative:
    return platform::found_signed(head.negative);
  case Family::Bool:
    return platform::found_bool(head.size != 0);
  case Family::Nil:
    return std::string(platform::found_unit);
  case Family::Str: {
    const auto text = read_text(head.size);
    if (!text) {
      return std::unexpected(text.error());
    }
    return platform::found_string(*text);
  }
  case Family::Bin:
  case Family::Ext:
    if (auto data = read_bytes(head.size); !data) {
      return std::unexpected(data.error());
    }
    return std::string(head.family == Family::Bin ? "byte array" : platform::found_map);
  case Family::Array:
    return std::string(platform::found_sequence);
  case Family::Map:
    return std::string(platform::found_map);
  }
  return {};
}

// If describing fails, for example on a truncated bin, that error is returned in place of the type
// refusal.
CodecError MsgpackReader::invalid_type(const Head& head, std::string_view expected) {
  const auto found = describe(head);
  if (!found) {
    return found.error();
  }
  return CodecError::other(platform::invalid_type_text(*found, expected));
}

// A number above max or any negative number is an invalid value, and every other family is an
// invalid type. A non-negative int8..int64 arrives as Unsigned and is accepted like any other
// integer.
CodecResult<std::uint64_t> MsgpackReader::read_unsigned(std::uint64_t max,
                                                        std::string_view type_name) {
  const auto head = read_head();
  if (!head) {
    return std::unexpected(head.error());
  }
  switch (head->family) {
  case Family::Unsigned:
    if (head->size <= max) {
      return head->size;
    }
    return std::unexpected(CodecError::other(
        platform::invalid_value_text(platform::found_unsigned(head->size), type_name)));
  case Family::Negative:
    return std::unexpected(CodecError::other(
        platform::invalid_value_text(platform::found_signed(head->negative), type_name)));
  default:
    return std::unexpected(invalid_type(*head, type_name));
  }
}

} // namespace device_types
