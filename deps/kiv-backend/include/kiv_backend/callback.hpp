#pragma once
// A browser command's callback, registered by name and run on the event
// loop's thread with the store locked.
#include <expected>
#include <functional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "kiv_backend/tracked_store.hpp"

namespace kiv_backend {

// A callback's failure; it carries nothing further (the callback logs its own reasons).
struct CallbackFailed {};

// Called with the locked store (to change through begin_modify and
// finish_modify), the command's callback_args and the sending connection's id.
template <Record T>
using CallbackFn = std::function<std::expected<void, CallbackFailed>(
    TrackedStore<T>& store, const nlohmann::json& args, ConnectionId connection)>;

// Names compared exactly: case-sensitive, no trimming.
template <Record T> using CallbackMap = std::unordered_map<std::string, CallbackFn<T>>;

} // namespace kiv_backend
