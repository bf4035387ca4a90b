#pragma once
// The wording shared by every typed reader (JSON and MessagePack) when it
// refuses its input: what was expected, and a description of what was found.
// A text or name that came from the peer is quoted cut to a few hundred bytes
// (see clipped_text.hpp): a refusal ends up in log lines and in the status
// every browser is sent, and the peer may send tens of kilobytes. The rest of
// the refusal is always written whole.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The name an expectation gives for an unsigned integer type.
template <std::unsigned_integral T> constexpr std::string_view unsigned_type_name() {
  if constexpr (sizeof(T) == 1) {
    return "u8";
  } else if constexpr (sizeof(T) == 2) {
    return "u16";
  } else if constexpr (sizeof(T) == 4) {
    return "u32";
  } else {
    return "u64";
  }
}

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t count, std::string_view expected);
// `name` is the peer's and is quoted clipped; `names` are ours and are listed whole.
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);
std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);

// Descriptions of what was found.
std::string found_bool(bool value);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
// "string " and the text, clipped, in its quoted debug form.
std::string found_string(std::string_view text);
inline constexpr std::string_view found_unit = "unit value";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";

} // namespace platform
