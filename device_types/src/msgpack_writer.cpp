/*
 * Appends MessagePack encodings to bytes_ and records the first error instead of stopping, and
 * finish() hands back either the buffer or that error. begin_map and key keep a per-map count in
 * open_maps_ that end_map checks, so maps must be closed in nesting order, and finish() asserts
 * that none is left open. After a failure, later calls still append, but finish() drops those
 * bytes.
 */
#include "msgpack_writer.hpp"

#include <cassert>

namespace device_types {

// Uses the shortest form: 0..127 as a fixint, then uint8, uint16 or uint32, big-endian. For
// example, 300 becomes 0xCD 0x01 0x2C.
void MsgpackWriter::unsigned_integer(std::uint32_t value) {
  if (value <= 0x7F) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFF) {
    bytes_.push_back(0xCC);
    bytes_.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    bytes_.push_back(0xCD);
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(value));
  } else {
    bytes_.push_back(0xCE);
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
}

void MsgpackWriter::nil() {
  bytes_.push_back(0xC0);
}

void MsgpackWriter::array_header(std::size_t elements) {
  if (elements > 15) {
    fail(CodecError::too_big());
    return;
  }
  bytes_.push_back(static_cast<std::uint8_t>(0x90 | elements));
}

// The count is pushed even when the header is refused, so the matching key() and end_map() calls
// still have an open map to count against.
void MsgpackWriter::begin_map(std::size_t entries) {
  if (entries > 15) {
    fail(CodecError::too_big());
  } else {
    bytes_.push_back(static_cast<std::uint8_t>(0x80 | entries));
  }
  open_maps_.push_back(static_cast<std::ptrdiff_t>(entries));
}

void MsgpackWriter::key(std::string_view name) {
  assert(!open_maps_.empty());
  // The entry is counted before the length check, so a refused key still keeps end_map's count in
  // step.
  --open_maps_.back();
  if (name.size() > 31) {
    fail(CodecError::too_big());
    return;
  }
  bytes_.push_back(static_cast<std::uint8_t>(0xA0 | name.size()));
  bytes_.insert(bytes_.end(), name.begin(), name.end());
}

void MsgpackWriter::end_map() {
  assert(!open_maps_.empty());
  if (open_maps_.back() != 0) {
    fail(CodecError::bad_length());
  }
  open_maps_.pop_back();
}

std::expected<std::vector<std::uint8_t>, CodecError> MsgpackWriter::finish() && {
  assert(open_maps_.empty());
  if (error_) {
    return std::unexpected(std::move(*error_));
  }
  return std::move(bytes_);
}

// Later errors are dropped, so finish() reports the earliest cause.
void MsgpackWriter::fail(CodecError error) {
  if (!error_) {
    error_ = std::move(error);
  }
}

} // namespace device_types
