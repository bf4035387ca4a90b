/*
 * Wraps one WebSocket client stream: run() connects, handshakes, then reads whole messages in a
 * loop, timestamping each and passing it to the handler. close() sets closing_ first, so the read
 * error it causes is not kept in failure_. open_ is true only between a finished handshake and the
 * end of run(), and close() does nothing outside that window.
 */
#include "browser.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "clock.hpp"

namespace load_driver {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

Browser::Browser(asio::any_io_executor executor, MessageHandler on_message)
    : socket_(std::move(executor)), on_message_(std::move(on_message)) {}

asio::awaitable<void> Browser::run(asio::ip::tcp::endpoint endpoint) {
  try {
    co_await socket_.next_layer().async_connect(endpoint, asio::use_awaitable);
    socket_.next_layer().socket().set_option(asio::ip::tcp::no_delay(true));
    const std::string host = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    co_await socket_.async_handshake(host, "/", asio::use_awaitable);
    open_ = true;
    for (;;) {
      // async_read appends to the buffer, so it is emptied first to hold only this message.
      buffer_.clear();
      co_await socket_.async_read(buffer_, asio::use_awaitable);
      const std::int64_t arrived = now_ns();
      // Counted before the handler runs, so the handler sees 1 on the first message.
      ++received_;
      const auto data = buffer_.cdata();
      on_message_(std::string_view(static_cast<const char*>(data.data()), data.size()), arrived);
    }
  } catch (const boost::system::system_error& error) {
    if (!closing_) {
      failure_ = error.code().message();
    }
  }
  open_ = false;
}

asio::awaitable<void> Browser::send(std::string text) {
  socket_.text(true);
  co_await socket_.async_write(asio::buffer(text), asio::use_awaitable);
}

asio::awaitable<void> Browser::close() {
  if (!open_) {
    co_return;
  }
  closing_ = true;
  try {
    co_await socket_.async_close(websocket::close_code::normal, asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // The program went first; the connection is gone either way.
  }
}

} // namespace load_driver
