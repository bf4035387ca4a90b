#pragma once
// A value that came from a peer, made fit to put into a log message: a peer
// may send tens of kilobytes where a few bytes are expected, and each of its
// messages must not write that much log.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// How much of a peer's value a message quotes.
inline constexpr std::size_t kClippedBytes = 256;

// `text` itself when it holds at most `max_bytes` bytes; otherwise its first
// `max_bytes` bytes (fewer, so as not to split a UTF-8 sequence) followed by
// "... [cut: N bytes in all]".
std::string clipped(std::string_view text, std::size_t max_bytes = kClippedBytes);

} // namespace platform
