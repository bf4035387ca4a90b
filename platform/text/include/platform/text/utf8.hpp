#pragma once
// UTF-8 decoding shared by every reader of outside text, and the encoding of
// one code point.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Decodes the sequence starting at text[i] and advances i past it. Returns
// nothing for an invalid sequence (overlong, surrogate, out of range,
// truncated), leaving i on the offending byte.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

// Offset of the first invalid byte, or nothing when the whole text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Appends the UTF-8 bytes of `cp`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

inline bool is_valid_utf8(std::string_view text) {
  return !first_invalid_utf8(text);
}

} // namespace platform
