#pragma once
// The clock: the record's host time, refreshed once a second, so every
// browser hears from the program at least that often.
#include "vemo_host_server/shared_store.hpp"

namespace vemo_host_server {

// Thread body: writes the time, then sleeps a second, for ever (or until the
// store's lock is poisoned, which it logs).
void tick_thread(SharedStore store);

} // namespace vemo_host_server
