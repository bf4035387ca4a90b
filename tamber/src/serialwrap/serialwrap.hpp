#pragma once
// Byte-level access to the port for the framing logic: a transfer either
// happened, did not happen (nothing written within the time-out, or the read
// timed out), or failed.
#include <cstdint>
#include <expected>
#include <optional>

#include "tamber/byte_port.hpp"

namespace tamber {

// A failed transfer; the caller reports it in its own words.
struct TransferFailed {};

// Writes one byte: true when it was written, false when the port took nothing
// or its time-out passed first (a device that does not read for a while).
// Every other failure of the port is a failure.
std::expected<bool, TransferFailed> putc_try(BytePort& port, std::uint8_t byte);

// Reads one byte: the byte, or none when the port's time-out passed first. A
// read that reports anything but exactly one byte is a failure.
std::expected<std::optional<std::uint8_t>, TransferFailed> getc_try(BytePort& port);

} // namespace tamber
