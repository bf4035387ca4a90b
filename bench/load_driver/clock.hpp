#pragma once
// One clock for every figure: the monotonic clock in nanoseconds, the same
// one that other processes on the machine read as CLOCK_MONOTONIC.
#include <chrono>
#include <cstdint>

namespace load_driver {

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace load_driver
