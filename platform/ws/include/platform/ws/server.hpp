#pragma once
// The WebSocket server (RFC 6455, on Boost.Beast) on an event loop that runs
// on the caller's thread. Each accepted TCP connection holds a place from its
// accept; at the bound, a newcomer takes the place of one that cannot use it
// now (see Settings::max_connections). Once its upgrade request has been read
// and passed the request check, it gets a handler from the factory, and then
// the answer to its opening handshake; the handler receives the connection's
// whole data messages. Other threads reach connections through Senders, which
// hand messages to the event loop through one bounded command queue: a sender
// on another thread waits for room, the event loop's own thread never does.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/socket_addr.hpp"
#include "platform/ws/error.hpp"

namespace platform::ws {

// The log target of the server's own lines.
inline constexpr std::string_view kLogTarget = "platform::ws";

// Distinct among the open connections; never given twice by one server.
using ConnectionId = std::size_t;

enum class MessageKind { Text, Binary };

// An outgoing text that may go to several connections: each holds the same
// bytes until it has written them.
using SharedText = std::shared_ptr<const std::string>;

// One whole data message (fragments joined, text checked as UTF-8); the
// payload is valid for the duration of the handler's call.
struct Message {
  MessageKind kind;
  std::string_view payload;
};

class CommandQueue;

// Addresses one connection; copies address the same one. Usable from any thread.
class Sender {
public:
  Sender(std::shared_ptr<CommandQueue> queue, ConnectionId id)
      : queue_(std::move(queue)), id_(id) {}

  ConnectionId connection_id() const { return id_; }

  // Queues the text as one text message for the connection and wakes the
  // event loop. On any other thread than the event loop's, a send that finds
  // the command queue full waits until the loop has taken commands out; on the
  // loop's own thread it never waits. When the event loop has ended it fails
  // with a Queue error and the message is not sent. A message for a
  // connection that has not finished its opening handshake is sent after it;
  // one for a closed connection is dropped.
  std::expected<void, WsError> send(std::string text) const;
  // The same for a text shared with other connections; a null one is refused
  // with an Internal error.
  std::expected<void, WsError> send(SharedText text) const;

  // For the event loop's thread only, while it waits for a lock that another
  // thread may hold while its send waits for room: takes the queued commands
  // out (they go out, in order, with the next ones), so that such a send goes
  // on, then waits briefly. The loop calls this between tries of the lock
  // (PoisonMutex::lock_polling) instead of blocking on it.
  void make_room() const;

private:
  std::shared_ptr<CommandQueue> queue_;
  ConnectionId id_;
};

// Serves one connection, on the event loop's thread. Destroyed after the
// connection has closed (or when the server is destroyed).
class ConnectionHandler {
public:
  virtual ~ConnectionHandler() = default;
  // One data message. An error is reported like any other error of the
  // connection; a Custom error leaves the connection open.
  virtual std::expected<void, WsError> on_message(const Message& message) = 0;
};

// The parts of an upgrade request that tell where it comes from.
struct UpgradeRequest {
  std::optional<std::string_view> origin; // the Origin header, when the request has one
  std::string_view host;                  // the Host header; empty when there is none
};

// Decides, on the event loop, whether an upgrade request is served (true).
// The request's texts are valid during the call only. A refused request is
// answered with 403 Forbidden and closed; its factory is never called.
using RequestCheck = std::function<bool(const UpgradeRequest& request)>;

// Called for every connection whose upgrade request passed the check, before
// the handshake is answered, with the connection's sender. An error refuses
// the connection: it is reported and closed, never served.
using ConnectionFactory =
    std::function<std::expected<std::unique_ptr<ConnectionHandler>, ErrorBox>(Sender sender)>;

struct Settings {
  // Places for connections. When every place is taken, a newcomer takes the
  // place of the connection that has sent nothing of its upgrade request
  // (nothing waiting in its socket either), the one accepted first; else of
  // one whose request has not come whole within `unfinished_request_wait`
  // of its accept, again the first; while one may still become either, the
  // newcomer waits (no other is accepted meanwhile). When every place holds
  // an open connection, a newcomer from an address holding fewer places than
  // another takes the place of the newest connection of the address holding
  // the most, which is closed at once and logged; otherwise the newcomer is
  // closed at once and logged. A request that has come whole is never cut.
  std::size_t max_connections = 100;
  // A browser's request comes in one segment; one still unfinished this long
  // after its accept is cut when a newcomer needs its place.
  std::chrono::milliseconds unfinished_request_wait{100};
  // Senders on other threads than the event loop's wait for room while the
  // command queue holds this many commands per possible connection.
  std::size_t queue_per_connection = 5;
  // Outgoing messages longer than this go out in fragments of this size.
  std::size_t fragment_size = 65535;
  int backlog = 1024;
  // Larger incoming messages fail their connection (closed with 1009). A
  // command is a few hundred bytes; the bound keeps what a hundred peers can
  // make the server hold in unfinished messages to a few mebibytes.
  std::size_t max_incoming_message = 64 * 1024;
  // A connection whose messages waiting to be written (before its handshake,
  // or behind a reader too slow to take them) would exceed this many bytes is
  // closed, so that no reader can make the server's memory grow without bound.
  // Every push carries the whole record, so a reader this far behind has
  // missed over a thousand of them and gains nothing from the rest; a
  // mebibyte keeps a hundred stalled readers to about 100 MiB.
  std::size_t max_waiting_output = 1024 * 1024;
  // The opening handshake must be complete this long after the TCP accept;
  // otherwise the connection is closed and its place freed.
  std::chrono::milliseconds handshake_timeout{5000};
  // An open connection from which nothing has come for half this time is sent
  // a ping; when still nothing (not even the pong) has come after the whole
  // time, the peer is taken as gone and the connection closed. A browser
  // answers pings by itself, so one that reads is never closed by this.
  std::chrono::milliseconds ping_timeout{30000};
};

class Server {
public:
  // Creates the event loop; not yet listening. Without a check every upgrade
  // request is served.
  static std::expected<Server, WsError> create(ConnectionFactory factory, Settings settings = {},
                                               RequestCheck check = {});

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Destroys every remaining connection's handler; later sends fail.
  ~Server();

  // Opens the listening socket bound to exactly `address`, with address reuse
  // on and the settings' backlog.
  std::expected<void, WsError> bind(SocketAddrV4 address);
  // The address actually bound (tells the port when port 0 was asked for).
  SocketAddrV4 local_address() const;

  // Runs the event loop on the calling thread until stop(), or until the
  // process is continued after a stop (SIGCONT: the wait for events was
  // interrupted), which logs "Websocket shutting down for interrupt.". Once it
  // has returned, sends fail; the connections stay until the server is
  // destroyed. Call once, after bind().
  std::expected<void, WsError> run();

  // bind(), then run().
  std::expected<void, WsError> listen(SocketAddrV4 address);

  // Makes run() return. Safe from any thread, also before run().
  void stop();

private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace platform::ws
