#pragma once
// One browser: a WebSocket connection to the program that reads every
// message it is sent and hands each one, with its arrival time, to a handler.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace load_driver {

class Browser {
public:
  using MessageHandler = std::function<void(std::string_view message, std::int64_t arrived_ns)>;

  Browser(boost::asio::any_io_executor executor, MessageHandler on_message);

  // Connects, completes the opening handshake, then reads messages until the
  // connection ends or close() is called. Reports how it ended in failure().
  boost::asio::awaitable<void> run(boost::asio::ip::tcp::endpoint endpoint);

  // Sends one text message; only after the handshake.
  boost::asio::awaitable<void> send(std::string text);

  // Ends the connection with a closing handshake, as a browser leaving does.
  boost::asio::awaitable<void> close();

  bool open() const { return open_; }
  std::size_t received() const { return received_; }
  // Why the connection ended other than by close(); empty when it did not.
  const std::string& failure() const { return failure_; }

private:
  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  MessageHandler on_message_;
  bool open_ = false;
  bool closing_ = false;
  std::size_t received_ = 0;
  std::string failure_;
};

} // namespace load_driver
