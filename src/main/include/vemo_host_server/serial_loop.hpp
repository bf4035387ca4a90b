#pragma once
// The host's side of the conversation with the device: one device session
// after another.
#include <string>

#include "vemo_host_server/error.hpp"
#include "vemo_host_server/shared_store.hpp"

namespace vemo_host_server {

// One device session: opens the port, sends the information request, then
// passes (at most one queued command out, at most one frame in) until
// something ends it. Always returns the error that ended it; the port is
// closed by then.
Error serial_loop(const std::string& device_path, SharedStore store);

// Thread body: runs sessions for ever, recording each ended one as `NoDevice`
// with its error's debug text, one second apart.
[[noreturn]] void serial_supervisor_thread(std::string device_path, SharedStore store);

} // namespace vemo_host_server
