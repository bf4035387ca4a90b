#include "connection.hpp"

#include <exception>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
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

// What one read of the upgrade request takes from the socket at most; the
// parser's limit on the request's head (8 KiB) bounds what is kept.
constexpr std::size_t kRequestReadSize = 4096;

} // namespace

Connection::Connection(ConnectionId id, boost::asio::ip::tcp::socket socket,
                       boost::asio::ip::address peer, const Settings& settings, Admission admit,
                       ConnectionEvents events)
    : id_(id), peer_(std::move(peer)), stream_(std::move(socket)),
      handshake_timer_(stream_.get_executor()), handshake_timeout_(settings.handshake_timeout),
      admit_(std::move(admit)), events_(std::move(events)), outgoing_(settings.max_waiting_output) {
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
  // The request is read without waiting, once the socket is readable.
  error_code ignored;
  stream_.next_layer().non_blocking(true, ignored);
  wait_for_request();
}

void Connection::wait_for_request() {
  // Only waits: what has come stays in the socket, where give_way() sees it,
  // until on_readable takes it all in one go.
  stream_.next_layer().async_wait(
      boost::asio::ip::tcp::socket::wait_read,
      [self = shared_from_this()](const error_code& code) { self->on_readable(code); });
}

void Connection::on_readable(const error_code& code) {
  if (ended_) {
    return;
  }
  if (code) {
    fail(code);
    return;
  }
  error_code read;
  incoming_.commit(stream_.next_layer().read_some(incoming_.prepare(kRequestReadSize), read));
  if (read == boost::asio::error::would_block || read == boost::asio::error::try_again) {
    wait_for_request();
    return;
  }
  if (read == boost::asio::error::eof) {
    // As Beast's own read of a request tells it: nothing at all is the end of
    // the stream, part of a request a partial message.
    error_code ended = http::error::end_of_stream;
    if (request_.got_some()) {
      request_.put_eof(ended);
    }
    fail(ended);
    return;
  }
  if (read) {
    fail(read);
    return;
  }
  stage_ = Stage::Begun;
  while (!request_.is_done()) {
    error_code parsed;
    const std::size_t used = request_.put(incoming_.data(), parsed);
    incoming_.consume(used);
    if (parsed && parsed != http::error::need_more) {
      fail(parsed);
      return;
    }
    if (parsed || used == 0) { // the rest has not come yet
      events_.moved_on();
      wait_for_request();
      return;
    }
  }
  stage_ = Stage::Answered;
  events_.moved_on();
  on_request();
}

void Connection::on_request() {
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
  if (code || stage_ == Stage::Open || ended_) {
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
  stage_ = Stage::Open;
  events_.moved_on();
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
  if (stage_ != Stage::Open || writing_ || ended_ || outgoing_.empty()) {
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
  events_.closed(id_);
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

bool Connection::give_way() {
  if (ended_ || stage_ == Stage::Answered || stage_ == Stage::Open) {
    return false;
  }
  error_code unknown;
  if (stream_.next_layer().available(unknown) > 0 || unknown) {
    return false; // more of the request has come: it is read next
  }
  log::debug(kLogTarget,
             describe() + (stage_ == Stage::Silent
                               ? " gave way to a new connection before it sent anything"
                               : " gave way to a new connection with its request unfinished"));
  end_now();
  return true;
}

} // namespace platform::ws
