#pragma once
// The browser UI library's server object: the shared store of the
// application's record, the browser commands by name, and whether the
// servers have been started. Used in a fixed order: create, add_callback for
// each command, start_http_server once, make_ws_server.
#include <expected>
#include <memory>
#include <string>

#include "kiv_backend/callback.hpp"
#include "kiv_backend/connection.hpp"
#include "kiv_backend/error.hpp"
#include "kiv_backend/http_thread.hpp"
#include "kiv_backend/page_origin.hpp"
#include "kiv_backend/tracked_store.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

template <JsonRecord T> class WebguiServer {
public:
  // The store holds `initial` and no listeners; no callbacks; not started.
  static WebguiServer create(T initial) { return WebguiServer(std::move(initial)); }

  // Connection handlers keep a reference: the object stays where it was made.
  WebguiServer(const WebguiServer&) = delete;
  WebguiServer& operator=(const WebguiServer&) = delete;

  // The shared store; copy the handle to use it on other threads.
  const SharedStore<T>& store() const { return store_; }
  // The current record's message, shared by the connections; use it only
  // with the store's mutex held.
  const SharedStoreMessageCache<T>& store_messages() const { return store_messages_; }
  // Read without a lock: written only before the servers start.
  const CallbackMap<T>& callbacks() const { return callbacks_; }
  bool started() const { return started_; }

  // Registers (or replaces) the callback under `name`; refused once started.
  std::expected<void, Error> add_callback(std::string name, CallbackFn<T> callback) {
    if (started_) {
      return std::unexpected(Error::msg("server already started"));
    }
    callbacks_.insert_or_assign(std::move(name), std::move(callback));
    return {};
  }

  // Marks the server started and starts the HTTP thread on exactly
  // `http_address`; returns the WebSocket address (the port plus one). Fails
  // only when the thread cannot be created, which the program cannot survive.
  std::expected<platform::SocketAddrV4, platform::IoError>
  start_http_server(platform::SocketAddrV4 http_address) {
    started_ = true;
    http_address_ = http_address;
    return start_http_thread(http_address);
  }

  // The WebSocket server, not yet listening, whose every connection from the
  // page (or from a tool that is not a browser) is registered with this
  // object once its upgrade request has passed the origin check; refused
  // before start_http_server.
  std::expected<platform::ws::Server, Error> make_ws_server(platform::ws::Settings settings = {}) {
    if (!started_) {
      return std::unexpected(
          Error::msg("webserver should be spawned before starting websocket server"));
    }
    auto server = platform::ws::Server::create(
        [this](platform::ws::Sender sender)
            -> std::expected<std::unique_ptr<platform::ws::ConnectionHandler>, platform::ErrorBox> {
          auto handler = register_connection(*this, std::move(sender));
          if (!handler) {
            return std::unexpected(std::make_unique<Error>(std::move(handler.error())));
          }
          return std::move(*handler);
        },
        settings, page_request_check(http_address_));
    if (!server) {
      return std::unexpected(
          Error::ws(std::make_unique<platform::ws::WsError>(std::move(server.error()))));
    }
    return std::move(*server);
  }

private:
  explicit WebguiServer(T initial)
      : store_(make_shared_store(std::move(initial))),
        store_messages_(std::make_shared<StoreMessageCache<T>>()) {}

  SharedStore<T> store_;
  SharedStoreMessageCache<T> store_messages_;
  CallbackMap<T> callbacks_;
  bool started_ = false;
  platform::SocketAddrV4 http_address_; // where the page is served, once started
};

} // namespace kiv_backend
