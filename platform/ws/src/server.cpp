#include "platform/ws/server.hpp"

#include <csignal>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "command_queue.hpp"
#include "connection.hpp"
#include "make_room.hpp"
#include "platform/log/log.hpp"
#include "platform/net/tcp_listener.hpp"
#include "reporting.hpp"

namespace platform::ws {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// While accepting fails (descriptors exhausted, say), the listener is tried
// again this often instead of in a busy loop; the failure is reported once,
// not on every try.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

} // namespace

struct Server::Impl {
  Impl(ConnectionFactory factory_, Settings settings_, RequestCheck check_)
      : settings(settings_), factory(std::move(factory_)), check(std::move(check_)),
        queue(std::make_shared<CommandQueue>(
            settings.max_connections * settings.queue_per_connection,
            [this] { asio::post(context, [this] { drain(); }); },
            [this] { return context.get_executor().running_in_this_thread(); })) {}

  ~Impl() {
    queue->close();
    for (auto& [id, connection] : std::exchange(connections, {})) {
      connection->end_now();
    }
  }

  void accept_next();
  // Finds a place for a connection just accepted; until it has one (or is
  // refused), no other is accepted.
  void place(asio::ip::tcp::socket socket);
  void place_newcomer();
  // Asks again for the waiting newcomer, once the event loop is done with
  // what it is doing (a connection that moved on or ended).
  void ask_again_soon();
  void admit(asio::ip::tcp::socket socket, asio::ip::address peer);
  std::expected<std::unique_ptr<ConnectionHandler>, FactoryRefused> handler_for(ConnectionId id);
  void drain();

  Settings settings;
  ConnectionFactory factory;
  RequestCheck check;
  asio::io_context context{1};
  asio::ip::tcp::acceptor listener{context};
  asio::steady_timer accept_retry{context};
  bool accept_failing = false; // since the last accept that succeeded
  SocketAddrV4 address;
  std::shared_ptr<CommandQueue> queue;
  Connections connections;
  ConnectionId next_id = 0;
  // The newcomer waiting for a place, and where it comes from.
  std::optional<asio::ip::tcp::socket> newcomer;
  asio::ip::address newcomer_from;
  asio::steady_timer newcomer_timer{context};
  bool asking_again = false; // a place_newcomer() is posted
};

void Server::Impl::accept_next() {
  // Waits for a connection and takes it with accept_connection, which makes
  // it close-on-exec at once (Asio's own accept does not).
  listener.async_wait(asio::ip::tcp::acceptor::wait_read, [this](const error_code& waited) {
    if (waited == asio::error::operation_aborted) {
      return;
    }
    auto socket =
        waited ? std::unexpected(waited) : accept_connection(listener, listener.get_executor());
    if (!socket && socket.error() == asio::error::would_block) {
      accept_next();
      return;
    }
    if (!socket) {
      if (!std::exchange(accept_failing, true)) {
        report_error(error_from_code("cannot accept a WebSocket connection", socket.error()));
      }
      accept_retry.expires_after(kAcceptRetryPause);
      accept_retry.async_wait([this](const error_code& paused) {
        if (!paused) {
          accept_next();
        }
      });
      return;
    }
    accept_failing = false;
    place(std::move(*socket));
  });
}

void Server::Impl::place(asio::ip::tcp::socket socket) {
  error_code gone;
  const auto peer = socket.remote_endpoint(gone);
  if (gone) { // reset before it was taken: nothing to serve
    log::debug(kLogTarget, "a new connection was gone before it was served");
    socket.close(gone);
    accept_next();
    return;
  }
  newcomer.emplace(std::move(socket));
  newcomer_from = peer.address();
  place_newcomer();
}

void Server::Impl::place_newcomer() {
  asking_again = false;
  if (!newcomer) {
    return;
  }
  newcomer_timer.cancel();
  const Room room = make_room(connections, newcomer_from, settings);
  switch (room.verdict) {
  case Room::Verdict::Wait:
    if (room.ask_again) {
      newcomer_timer.expires_at(*room.ask_again);
      newcomer_timer.async_wait([this](const error_code& waited) {
        if (!waited) {
          place_newcomer();
        }
      });
    }
    return;
  case Room::Verdict::Refuse: {
    report_error(WsError::capacity("already serving " + std::to_string(settings.max_connections) +
                                   " connections; a new connection is closed"));
    error_code ignored;
    newcomer->close(ignored);
    break;
  }
  case Room::Verdict::Enter:
    admit(std::move(*newcomer), newcomer_from);
    break;
  }
  newcomer.reset();
  accept_next();
}

void Server::Impl::ask_again_soon() {
  if (newcomer && !std::exchange(asking_again, true)) {
    asio::post(context, [this] { place_newcomer(); });
  }
}

void Server::Impl::admit(asio::ip::tcp::socket socket, asio::ip::address peer) {
  error_code ignored;
  // Pushes are small and often follow each other closely; with Nagle's
  // algorithm on, one written while the previous is still unacknowledged
  // would wait for the peer's delayed acknowledgement (up to 40 ms).
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  const ConnectionId id = next_id++;
  auto connection = std::make_shared<Connection>(
      id, std::move(socket), std::move(peer), settings,
      Admission{[this](const UpgradeRequest& request) { return !check || check(request); },
                [this](ConnectionId admitted) { return handler_for(admitted); }},
      ConnectionEvents{[this](ConnectionId closed) {
                         connections.erase(closed);
                         ask_again_soon();
                       },
                       [this] { ask_again_soon(); }});
  connections.emplace(id, connection);
  connection->start();
}

std::expected<std::unique_ptr<ConnectionHandler>, FactoryRefused>
Server::Impl::handler_for(ConnectionId id) {
  std::expected<std::unique_ptr<ConnectionHandler>, ErrorBox> handler;
  try {
    handler = factory(Sender(queue, id));
  } catch (const std::exception& e) {
    handler = std::unexpected(std::make_unique<WsError>(
        WsError::internal(std::string("the factory failed: ") + e.what())));
  }
  if (!handler) {
    report_error(WsError::custom(std::move(handler.error()),
                                 "connection " + std::to_string(id) + " refused by its factory"));
    return std::unexpected(FactoryRefused{});
  }
  return std::move(*handler);
}

void Server::Impl::drain() {
  for (auto& command : queue->take_all()) {
    const auto found = connections.find(command.connection);
    if (found == connections.end()) {
      continue; // closed, or refused: the message is dropped
    }
    const std::shared_ptr<Connection> connection = found->second;
    connection->deliver(std::move(command.text));
  }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::expected<Server, WsError> Server::create(ConnectionFactory factory, Settings settings,
                                              RequestCheck check) {
  try {
    return Server(std::make_unique<Impl>(std::move(factory), settings, std::move(check)));
  } catch (const boost::system::system_error& e) {
    return std::unexpected(error_from_code("cannot create the event loop", e.code()));
  } catch (const std::exception& e) {
    return std::unexpected(
        WsError::internal(std::string("cannot create the event loop: ") + e.what()));
  }
}

std::expected<void, WsError> Server::bind(SocketAddrV4 address) {
  const auto port =
      open_listener(impl_->listener, address, impl_->settings.backlog, "WebSocket server");
  if (!port) {
    return std::unexpected(error_from_code(port.error().action, port.error().code));
  }
  impl_->address = address;
  impl_->address.port = *port;
  return {};
}

SocketAddrV4 Server::local_address() const {
  return impl_->address;
}

std::expected<void, WsError> Server::run() {
  Impl& impl = *impl_;
  if (!impl.listener.is_open()) {
    return std::unexpected(WsError::internal("the WebSocket server runs only once it is bound"));
  }
  std::expected<void, WsError> outcome;
  try {
    // A stopped process that is continued ends the loop: the wait for events
    // counts as interrupted. Other signals keep their own actions, so Ctrl-C
    // still ends the process at once.
    asio::signal_set interrupt(impl.context, SIGCONT);
    interrupt.async_wait([&impl](const error_code& code, int) {
      if (code) {
        return;
      }
      log::error(kLogTarget, "Websocket shutting down for interrupt.");
      impl.context.stop();
    });
    impl.accept_next();
    impl.context.run();
  } catch (const boost::system::system_error& e) {
    outcome = std::unexpected(error_from_code("the event loop failed", e.code()));
  } catch (const std::exception& e) {
    outcome = std::unexpected(WsError::internal(std::string("the event loop failed: ") + e.what()));
  }
  impl.queue->close();
  return outcome;
}

std::expected<void, WsError> Server::listen(SocketAddrV4 address) {
  if (auto bound = bind(address); !bound) {
    return bound;
  }
  return run();
}

void Server::stop() {
  impl_->context.stop();
}

} // namespace platform::ws
