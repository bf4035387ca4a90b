/*
 * Runs one server-side WebSocket connection as a chain of asynchronous callbacks, each holding a
 * shared_ptr to the Connection, so the object lives while any operation is pending. A successful
 * handshake starts both loops. The read loop passes each whole message to the handler and then
 * reads again. The write loop sends the front of the outgoing queue, one write at a time. Every
 * callback checks ended_ first, so completions that arrive after finish or end_now do nothing, and
 * closed_ is only ever called from finish.
 */
#include "ws_connection.hpp"

#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "platform/log.hpp"
#include "ws_reporting.hpp"

namespace platform::ws {

namespace websocket = boost::beast::websocket;
using boost::system::error_code;

Connection::Connection(ConnectionId id, boost::asio::ip::tcp::socket socket,
                       std::unique_ptr<ConnectionHandler> handler, const Settings& settings,
                       std::function<void(ConnectionId)> closed)
    : id_(id), stream_(std::move(socket)), handler_(std::move(handler)), closed_(std::move(closed)),
      outgoing_(settings.max_waiting_output) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = settings.handshake_timeout;
  // Only the handshake is timed: an idle peer is never timed out and no keep-alive pings are sent.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  stream_.set_option(timeouts);
  stream_.auto_fragment(true);
  // With auto_fragment on, outgoing messages are split into frames of at most fragment_size bytes.
  stream_.write_buffer_bytes(settings.fragment_size);
  // A larger incoming message makes the read fail, and that failure reaches fail() as an error
  // code.
  stream_.read_message_max(settings.max_incoming_message);
}

void Connection::start() {
  stream_.async_accept(
      [self = shared_from_this()](const error_code& code) { self->on_handshake(code); });
}

void Connection::on_handshake(const error_code& code) {
  if (ended_) {
    return;
  }
  if (code) {
    fail(code);
    return;
  }
  open_ = true;
  read_next();
  // write_next returns while open_ is false, so this call sends whatever deliver queued before the
  // handshake finished.
  write_next();
}

void Connection::read_next() {
  stream_.async_read(incoming_, [self = shared_from_this()](const error_code& code, std::size_t) {
    self->on_read(code);
  });
}

void Connection::on_read(const error_code& code) {
  if (ended_) {
    return;
  }
  if (code) {
    fail(code);
    return;
  }
  // The message view points into incoming_, so it stays valid only until the consume below.
  const auto data = incoming_.cdata();
  const Message message{stream_.got_text() ? MessageKind::Text : MessageKind::Binary,
                        std::string_view(static_cast<const char*>(data.data()), data.size())};
  std::expected<void, WsError> handled;
  try {
    handled = handler_->on_message(message);
  } catch (const std::exception& e) {
    finish(WsError::internal(describe() + ": its handler failed: " + e.what()));
    return;
  } catch (...) {
    finish(WsError::internal(describe() + ": its handler failed"));
    return;
  }
  // Consumed only after the handler has returned, so the view it was given stays valid during the
  // call.
  incoming_.consume(incoming_.size());
  // A handler error is reported, but the connection stays open and reading goes on.
  if (!handled) {
    report_error(handled.error());
  }
  read_next();
}

void Connection::deliver(SharedText text) {
  if (ended_) {
    return;
  }
  // When push refuses, the connection ends through finish, so unlike end_now the server's closed
  // callback runs.
  if (!outgoing_.push(std::move(text))) {
    finish(WsError::capacity(describe() + ": more than " + std::to_string(outgoing_.max_bytes()) +
                             " bytes would wait to be written to it; closing it"));
    return;
  }
  write_next();
}

void Connection::write_next() {
  if (!open_ || writing_ || ended_ || outgoing_.empty()) {
    return;
  }
  writing_ = true;
  // Every queued message is sent as a text frame.
  stream_.text(true);
  stream_.async_write(
      boost::asio::buffer(outgoing_.front()),
      [self = shared_from_this()](const error_code& code, std::size_t) { self->on_written(code); });
}

void Connection::on_written(const error_code& code) {
  writing_ = false;
  if (ended_) {
    return;
  }
  if (code) {
    fail(code);
    return;
  }
  // The message stays at the front of the queue while its write is in flight and is removed only
  // after it completes, so the buffer passed to async_write stays alive.
  outgoing_.pop();
  write_next();
}

void Connection::fail(const error_code& code) {
  // These codes count as an ordinary end: they are logged at debug level and no error is reported.
  if (code == websocket::error::closed || code == boost::asio::error::eof ||
      code == boost::asio::error::operation_aborted) {
    log::debug(kLogTarget, describe() + " closed");
    finish(std::nullopt);
  } else if (code == boost::beast::error::timeout) {
    log::debug(kLogTarget, describe() + " timed out");
    finish(std::nullopt);
  } else {
    finish(error_from_code(describe(), code));
  }
}

void Connection::finish(const std::optional<WsError>& why) {
  if (ended_) {
    return;
  }
  if (why) {
    report_error(*why);
  }
  // The socket is closed and the handler destroyed before the server is told through closed_.
  end_now();
  closed_(id_);
}

void Connection::end_now() {
  if (ended_) {
    return;
  }
  // Set before the socket is closed, so the completions cancelled by the close return at once.
  ended_ = true;
  error_code ignored;
  stream_.next_layer().close(ignored);
  // What is still queued is dropped with the connection; a write under way
  // keeps its message until it has completed (with an error).
  handler_.reset();
}

} // namespace platform::ws
