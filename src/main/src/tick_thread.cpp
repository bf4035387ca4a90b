/*
 * Runs as a detached thread that writes the current time into the store's `host_time` once a
 * second. It stops only when `modify_record` reports that the record can no longer be modified.
 */
#include "vemo_host_server/tick_thread.hpp"

#include <chrono>
#include <thread>

#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "vemo_host_server/clock.hpp"

namespace vemo_host_server {

void tick_thread(SharedStore store) {
  while (true) {
    const double now = now_timestamp();
    if (!modify_record(store, [&](StoreType& record) { record.host_time = now; })) {
      platform::log::error(kLogTarget, "clock stopped: poison error");
      return;
    }
    platform::log::trace(kLogTarget, "tick");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

} // namespace vemo_host_server
