#pragma once
// What a WebSocket connection is to the library: registered in the store's
// listeners when the server admits it (its upgrade request has passed the
// origin check) and sent the record of that moment, told of every later
// change through its notifier, and removed again when the server destroys
// its handler.
#include <expected>
#include <memory>

#include "kiv_backend/command_dispatch.hpp"
#include "kiv_backend/error.hpp"
#include "kiv_backend/store_message_cache.hpp"
#include "kiv_backend/tracked_store.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

template <JsonRecord T> class WebguiServer;

// Logs "error in WsHandlerTrackedNotifier::on_changed() callback: " with the
// error's debug text.
void log_notifier_failure(const Error& error);

// Sends each new record to its one connection. Runs on whichever thread
// finished the modification, with the store's mutex held: it only takes the
// change's message (written by the first notifier of the change) and queues
// it. Queueing waits for room only on the clock's and the serial thread; the
// event loop, which makes that room, never blocks on the store's mutex.
template <JsonRecord T> class WsHandlerTrackedNotifier : public ChangeListener<T> {
public:
  // `store` is the store this notifier is a listener of: it outlives it.
  WsHandlerTrackedNotifier(platform::ws::Sender sender, const TrackedStore<T>& store,
                           SharedStoreMessageCache<T> messages)
      : sender_(std::move(sender)), store_(store), messages_(std::move(messages)) {}

  void on_changed(const T&, const T&) override {
    auto message = messages_->message_for(store_);
    if (!message) {
      log_notifier_failure(message.error());
      return;
    }
    if (auto sent = sender_.send(std::move(*message)); !sent) {
      log_notifier_failure(
          Error::ws(std::make_unique<platform::ws::WsError>(std::move(sent.error()))));
    }
  }

private:
  platform::ws::Sender sender_;
  const TrackedStore<T>& store_;
  SharedStoreMessageCache<T> messages_;
};

// Serves one connection for the WebSocket server: its messages go to the
// command dispatch; its destruction removes its listener from the store.
template <JsonRecord T> class WsHandler : public platform::ws::ConnectionHandler {
public:
  // `server` outlives the handler (the event loop runs in its owner's scope).
  WsHandler(platform::ws::Sender sender, const WebguiServer<T>& server)
      : sender_(std::move(sender)), server_(server), token_(sender_.connection_id()) {}
  WsHandler(const WsHandler&) = delete;
  WsHandler& operator=(const WsHandler&) = delete;
  ~WsHandler() override { unregister_connection(); }

  ConnectionId token() const { return token_; }

  std::expected<void, platform::ws::WsError>
  on_message(const platform::ws::Message& message) override {
    return handle_message(server_.callbacks(), server_.store(), sender_, message);
  }

private:
  // A poisoned store is left as it is: nobody can use it any more.
  void unregister_connection() {
    if (auto locked = lock_on_event_loop(server_.store(), sender_)) {
      (*locked)->remove_listener(token_);
    }
  }

  platform::ws::Sender sender_;
  const WebguiServer<T>& server_;
  ConnectionId token_;
};

// Called when the WebSocket server admits a connection, before it answers
// the opening handshake: under the store's mutex, inserts the connection's
// notifier and queues the current record for it, so that the first message
// holds the record of this moment and every later change follows it. On
// failure the handler is destroyed again, which removes the listener.
template <JsonRecord T>
std::expected<std::unique_ptr<WsHandler<T>>, Error>
register_connection(const WebguiServer<T>& server, platform::ws::Sender sender) {
  auto handler = std::make_unique<WsHandler<T>>(sender, server);
  auto locked = lock_on_event_loop(server.store(), sender);
  if (!locked) {
    return std::unexpected(Error::kiv("poison error"));
  }
  TrackedStore<T>& store = **locked;
  store.insert_listener(handler->token(), std::make_unique<WsHandlerTrackedNotifier<T>>(
                                              sender, store, server.store_messages()));
  auto message = server.store_messages()->message_for(store);
  if (!message) {
    return std::unexpected(std::move(message.error()));
  }
  if (auto sent = sender.send(std::move(*message)); !sent) {
    return std::unexpected(
        Error::ws(std::make_unique<platform::ws::WsError>(std::move(sent.error()))));
  }
  return handler;
}

} // namespace kiv_backend
