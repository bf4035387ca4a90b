#pragma once
// One incoming WebSocket message, text or binary, turned into at most one
// callback call: read as a command, the callback looked up by name, the
// store locked, the callback called. Refused messages are logged and dropped;
// the connection stays open whatever happens.
#include <expected>
#include <string_view>

#include "kiv_backend/callback.hpp"
#include "kiv_backend/command_message.hpp"
#include "platform/json/error.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

// The error lines of the dispatch, target "kiv_backend".
void log_unreadable_command(const platform::json::ReadError& error);
void log_no_callback(std::string_view name);
void log_callback_failed();
// A callback that threw: "callback failed: " and what it threw.
void log_callback_threw(std::string_view what);

// What the WebSocket server is given when the store's lock is poisoned: a
// Custom error carrying CustomError "poison error".
platform::ws::WsError poisoned_store_error();

// Reads, looks up, locks and calls, always in this order: a message is read
// whole before any lookup, and a name with no callback never takes the lock.
// Runs on the event loop's thread for the connection of `sender`. A callback
// that throws is logged like one that fails; the lock is released unpoisoned,
// so the store stays usable for everyone.
template <Record T>
std::expected<void, platform::ws::WsError>
handle_message(const CallbackMap<T>& callbacks, const SharedStore<T>& store,
               const platform::ws::Sender& sender, const platform::ws::Message& message) {
  auto command = parse_command_message(message.payload);
  if (!command) {
    log_unreadable_command(command.error());
    return {};
  }
  const CommandInner& inner = command->command;
  const auto found = callbacks.find(inner.callback_name);
  if (found == callbacks.end()) {
    log_no_callback(inner.callback_name);
    return {};
  }
  auto locked = lock_on_event_loop(store, sender);
  if (!locked) {
    return std::unexpected(poisoned_store_error());
  }
  try {
    if (!found->second(**locked, inner.callback_args, sender.connection_id())) {
      log_callback_failed();
    }
  } catch (const std::exception& e) {
    log_callback_threw(e.what());
  } catch (...) {
    log_callback_threw("an exception that is not a std::exception");
  }
  return {};
}

} // namespace kiv_backend
