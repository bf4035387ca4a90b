#pragma once
// What every fuzz target shares: the input as text, and invariant checks that
// print what broke and abort, which libFuzzer reports as a finding together
// with the input that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `detail` says what was seen; it is printed only when the check fails.
inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
      std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
  }
}

} // namespace fuzz
