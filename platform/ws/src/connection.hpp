#pragma once
// One accepted connection on the event loop: its upgrade request, checked
// before the connection gets a handler, its opening handshake within the
// time allowed, the reading of whole messages into its handler, and the
// writing of the messages queued for it, in order, once the handshake is
// complete. Until its request has come whole it may give its place up to a
// newcomer (see give_way).
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "outgoing_queue.hpp"
#include "platform/ws/server.hpp"

namespace platform::ws {

// The factory refused a connection; the server has already reported why.
struct FactoryRefused {};

// The server's side of a connection's upgrade request: `check` decides whether
// it is served; `handler_for` then makes its handler.
struct Admission {
  RequestCheck check;
  std::function<std::expected<std::unique_ptr<ConnectionHandler>, FactoryRefused>(ConnectionId)>
      handler_for;
};

// What the server hears from a connection, on the event loop.
struct ConnectionEvents {
  // Once, when the connection has ended by itself (the peer closed it, it
  // failed, timed out or was refused); not after end_now().
  std::function<void(ConnectionId)> closed;
  // Each time it has read some of its upgrade request, the whole of it, or
  // completed its opening handshake: a place it holds may be given up now
  // where it could not before, or no longer.
  std::function<void()> moved_on;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
  using Clock = std::chrono::steady_clock;

  // How far the connection has come.
  enum class Stage {
    Silent,   // nothing of its upgrade request has been read
    Begun,    // part of the request has been read
    Answered, // the request has been read whole; its answer is under way
    Open,     // the opening handshake is complete
  };

  // `admit` is asked once the upgrade request has been read. `peer` is the
  // address the connection comes from.
  Connection(ConnectionId id, boost::asio::ip::tcp::socket socket, boost::asio::ip::address peer,
             const Settings& settings, Admission admit, ConnectionEvents events);

  // Starts reading the upgrade request and the time allowed for the opening
  // handshake; reading and writing messages follow the handshake.
  void start();

  // Queues one text message; dropped once the connection is ending.
  void deliver(SharedText text);

  // Ends the connection without calling `closed`: the socket is closed and
  // the handler destroyed.
  void end_now();

  // Ends the connection (as end_now) and returns true when it has not read
  // its whole upgrade request and nothing more of it is waiting in its
  // socket; otherwise it stays, and returns false. Bytes that have arrived
  // stay in the socket until the connection reads them, all at once, so a
  // request that has come is never lost this way.
  bool give_way();

  Stage stage() const { return stage_; }
  Clock::time_point accepted_at() const { return accepted_at_; }
  const boost::asio::ip::address& peer() const { return peer_; }

private:
  // Waits until the socket is readable, then reads what has come of the request.
  void wait_for_request();
  void on_readable(const boost::system::error_code& code);
  void on_request();
  void admit(const UpgradeRequest& request);
  void answer_handshake();
  void answer_forbidden();
  void on_handshake_time_up(const boost::system::error_code& code);
  void on_handshake(const boost::system::error_code& code);
  void read_next();
  void on_read(const boost::system::error_code& code);
  void write_next();
  void on_written(const boost::system::error_code& code);
  // The connection has ended by itself: reports `why` (if anything is to be
  // reported), ends it and tells the server.
  void fail(const boost::system::error_code& code);
  void finish(const std::optional<WsError>& why);

  std::string describe() const { return "connection " + std::to_string(id_); }

  ConnectionId id_;
  boost::asio::ip::address peer_;
  Clock::time_point accepted_at_ = Clock::now();
  Stage stage_ = Stage::Silent;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stream_;
  boost::asio::steady_timer handshake_timer_;
  std::chrono::milliseconds handshake_timeout_;
  Admission admit_;
  // The upgrade request, read before the handshake; kept until the handshake's answer is written.
  boost::beast::http::request_parser<boost::beast::http::empty_body> request_;
  std::optional<boost::beast::http::response<boost::beast::http::string_body>> refusal_;
  std::unique_ptr<ConnectionHandler> handler_;
  ConnectionEvents events_;
  boost::beast::flat_buffer incoming_;
  OutgoingQueue outgoing_;
  bool writing_ = false; // a write is under way
  bool ended_ = false;
};

} // namespace platform::ws
