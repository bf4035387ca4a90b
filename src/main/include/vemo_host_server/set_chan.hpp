#pragma once
// The "set_chan" browser command: one channel's new state, stored in the
// record and queued for the device in one modification.
#include <expected>

#include <nlohmann/json.hpp>

#include "kiv_backend/callback.hpp"
#include "vemo_host_server/shared_store.hpp"

namespace vemo_host_server {

// Called with the store's lock held. Fails, changing nothing, when the
// arguments are not a channel state, its number is not 1 to 3, or the
// command queue already holds kMaxQueuedCommands commands.
std::expected<void, kiv_backend::CallbackFailed>
set_chan(Store& store, const nlohmann::json& callback_args, kiv_backend::ConnectionId connection);

} // namespace vemo_host_server
