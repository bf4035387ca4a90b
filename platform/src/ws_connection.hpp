#pragma once
// One accepted connection on the event loop: its opening handshake, the
// reading of whole messages into its handler, and the writing of the
// messages queued for it, in order, once the handshake is complete.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/ws_server.hpp"
#include "ws_outgoing_queue.hpp"

namespace platform::ws {

class Connection : public std::enable_shared_from_this<Connection> {
public:
  // `closed` is called once, on the event loop, when the connection has ended
  // by itself (the peer closed it, or it failed); not after end_now().
  Connection(ConnectionId id, boost::asio::ip::tcp::socket socket,
             std::unique_ptr<ConnectionHandler> handler, const Settings& settings,
             std::function<void(ConnectionId)> closed);

  // Starts the opening handshake; reading and writing follow it.
  void start();

  // Queues one text message; dropped once the connection is ending.
  void deliver(SharedText text);

  // Ends the connection without calling `closed`: the socket is closed and
  // the handler destroyed.
  void end_now();

private:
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
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stream_;
  std::unique_ptr<ConnectionHandler> handler_;
  std::function<void(ConnectionId)> closed_;
  boost::beast::flat_buffer incoming_;
  OutgoingQueue outgoing_;
  bool open_ = false;    // the opening handshake is complete
  bool writing_ = false; // a write is under way
  bool ended_ = false;
};

} // namespace platform::ws
