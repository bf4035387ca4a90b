#pragma once
// A MessagePack writer for the device messages' few fixed shapes: unsigned
// integers in their shortest form, nil, fixarray and fixmap headers, fixstr
// keys. It appends to one growing buffer; the first failure is kept and
// returned by finish().
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "device_types/codec_error.hpp"

namespace device_types {

class MsgpackWriter {
public:
  void unsigned_integer(std::uint32_t value);
  void nil();
  // A fixarray header; more than 15 elements is TooBig.
  void array_header(std::size_t elements);
  // A fixmap header; then exactly `entries` times key() and its value, then
  // end_map(), which finds BadLength when another count was written.
  void begin_map(std::size_t entries);
  // A map key as a fixstr; more than 31 bytes is TooBig.
  void key(std::string_view name);
  void end_map();

  std::expected<std::vector<std::uint8_t>, CodecError> finish() &&;

private:
  void fail(CodecError error);

  std::vector<std::uint8_t> bytes_;
  // Per open map: the entries announced minus those written.
  std::vector<std::ptrdiff_t> open_maps_;
  std::optional<CodecError> error_;
};

} // namespace device_types
