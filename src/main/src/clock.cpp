/*
 * Reads the wall clock and turns its seconds and nanoseconds into one double.
 */
#include "vemo_host_server/clock.hpp"

#include <ctime>

namespace vemo_host_server {

double timestamp_from(std::int64_t seconds, std::int64_t nanoseconds) {
  // For example, 5 s and 500000000 ns give 5.5.
  const double fraction = static_cast<double>(nanoseconds) * 1e-9;
  return static_cast<double>(seconds) + fraction;
}

double now_timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return timestamp_from(now.tv_sec, now.tv_nsec);
}

} // namespace vemo_host_server
