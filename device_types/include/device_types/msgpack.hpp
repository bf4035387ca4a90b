#pragma once
// The device messages as MessagePack, one value per frame payload: the
// information request, the commands the host writes, and the replies and
// messages it reads. Each call stands alone.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "device_types/codec_error.hpp"
#include "device_types/types.hpp"

namespace device_types {

// The device-information request: the MessagePack text "?".
inline constexpr std::array<std::uint8_t, 2> device_info_request{0xA1, 0x3F};

// The command as [variant index, payload], records as maps keyed by field
// name, every number in its shortest form.
std::expected<std::vector<std::uint8_t>, CodecError>
write_to_device_msgpack(const ToDevice& command);

// A DeviceInfoResponseV1 as a map (keys as text or bin, unknown keys skipped)
// or as the array [meta, name, v]. The reply's name refers into `frame`.
// Bytes after the value are ignored.
std::expected<DeviceInfoResponseV1, CodecError>
read_device_info(std::span<const std::uint8_t> frame);

// A FromDevice message as [variant index, payload]. Bytes after the value are
// ignored.
std::expected<FromDevice, CodecError> read_from_device(std::span<const std::uint8_t> frame);

} // namespace device_types
