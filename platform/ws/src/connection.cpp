#include "connection.hpp"

#include <exception>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/log/log.hpp"
#include "reporting.hpp"

namespace platform::ws {

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::optional<std::string_view> header_value(const http::request<http::empty_body>& request,
                                             http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) {
    return std::nullopt;
  }
  const auto value = found->value();
  return std::string_view(value.data(), value.size());
}

} // namespace

Connection::Connection(ConnectionId id, boost::asio::ip::tcp::socket socket,
                       const Settings& settings, Admission admit,
                       std::function<void(ConnectionId)> closed)
    : id_(id), stream_(std::move(socket)), handshake_timer_(stream_.get_executor()),
      handshake_timeout_(settings.handshake_timeout), admit_(std::move(admit)),
      closed_(std::move(closed)), outgoing_(settings.max_waiting_output) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = settings.handshake_timeout;
  timeouts.idle_timeout = settings.ping_timeout;
  timeouts.keep_alive_pings = true;
  stream_.set_option(timeouts);
  stream_.auto_fragment(true);
  stream_.write_buffer_bytes(settings.fragment_size);
  stream_.read_message_max(settings.max_incoming_message);
}

void Connection::start() {
  // Counted from the accept: a peer that sends its request slowly, or never,
  // is closed when the time is up like one whose handshake stalls later.
  handshake_timer_.expires_after(handshake_timeout_);
  handshake_timer_.async_wait(
      [self = shared_from_this()](const error_code& code) { self->on_handshake_time_up(code); });
  http::async_read(
      stream_.next_layer(), incoming_, request_,
      [self = shared_from_this()](const error_code& code, std::size_t) { self->on_request(code); });
}

void Connection::on_request(const error_code& code) {
  if (ended_) {
    return;
  }
  if (code) {
    fail(code);
    return;
  }
  // A peer may not send frames before the handshake's answer; whatever came
  // after the request is dropped.
  incoming_.consume(incoming_.size());
  const auto& request = request_.get();
  // What is not an upgrade request gets the handshake's own refusal (400)
  // without ever being admitted.
  if (!websocket::is_upgrade(request)) {
    answer_handshake();
    return;
  }
  admit(UpgradeRequest{header_value(request, http::field::origin),
                       header_value(request, http::field::host).value_or(std::string_view())});
}

void Connection::admit(const UpgradeRequest& request) {
  if (!admit_.check(request)) {
    answer_forbidden();
    return;
  }
  auto handler = admit_.handler_for(id_);
  if (!handler) {
    finish(std::nullopt);
    return;
  }
  handler_ = std::move(*handler);
  answer_handshake();
}

void Connection::answer_handshake() {
  stream_.async_accept(request_.get(), [self = shared_from_this()](const error_code& accepted) {
    self->on_handshake(accepted);
  });
}

void Connection::answer_forbidden() {
  refusal_.emplace(http::status::forbidden, request_.get().version());
  refusal_->keep_alive(false);
  refusal_->prepare_payload();
  http::async_write(stream_.next_layer(), *refusal_,
                    [self = shared_from_this()](const error_code&, std::size_t) {
                      log::debug(kLogTarget, self->describe() + " refused: forbidden origin");
                      self->finish(std::nullopt);
                    });
}

void Connection::on_handshake_time_up(const error_code& code) {
  if (code || open_ || ended_) {
    return; // cancelled: the handshake completed or the connection ended
  }
  log::debug(kLogTarget, describe() + ": opening handshake timed out");
  finish(std::nullopt);
}

void Connection::on_handshake(const error_code& code) {
  if (ended_) {
    return;
  }
  if (code) {
    fail(code);
    return;
  }
  handshake_timer_.cancel();
  open_ = true;
  read_next();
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
  incoming_.consume(incoming_.size());
  if (!handled) {
    report_error(handled.error());
  }
  read_next();
}

void Connection::deliver(SharedText text) {
  if (ended_) {
    return;
  }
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
  outgoing_.pop();
  write_next();
}

void Connection::fail(const error_code& code) {
  // A peer that sends its close frame and leaves at once answers ours with a
  // reset, and the end of the closing handshake then finds the connection
  // gone (not_connected): that too is an ordinary close. So is a peer that
  // closes before sending a byte of its request (end_of_stream), as a port
  // scan or a health check does; one that stops inside it is a fault.
  if (code == websocket::error::closed || code == boost::asio::error::eof ||
      code == boost::asio::error::operation_aborted || code == boost::asio::error::not_connected ||
      code == http::error::end_of_stream) {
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
  end_now();
  closed_(id_);
}

void Connection::end_now() {
  if (ended_) {
    return;
  }
  ended_ = true;
  handshake_timer_.cancel();
  error_code ignored;
  stream_.next_layer().close(ignored);
  // What is still queued is dropped with the connection; a write under way
  // keeps its message until it has completed (with an error).
  handler_.reset();
}

} // namespace platform::ws
