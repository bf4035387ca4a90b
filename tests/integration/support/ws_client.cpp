/*
 * Implements the test WebSocket client over Beast on its own io_context, running each asynchronous
 * step to completion under a time limit through Connection::bounded. connect retries TCP connects
 * to the loopback port until its deadline and then makes one handshake, while reads, writes and
 * close each go through bounded. A failure or a time-out marks the connection broken, and every
 * later call on it then fails at once.
 */
#include "ws_client.hpp"

#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace integration {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// Owns the event loop, the stream and the read buffer of one connection. The stream holds a
// reference to context, so Connection is kept behind a unique_ptr and WsClient can move without
// moving them.
struct WsClient::Connection {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> stream{context};
  beast::flat_buffer buffer;
  // Once set, it stays set for the life of the connection.
  bool broken = false;

  // Starts one asynchronous operation with `start(handler)` and runs the
  // event loop until it completes or `timeout` passes; a late operation is
  // cancelled by closing the socket.
  template <class Start>
  std::expected<void, HarnessError> bounded(std::string_view what, milliseconds timeout,
                                            Start start) {
    if (broken) {
      return std::unexpected(
          HarnessError(std::string(what) + ": the connection failed before and is closed"));
    }
    std::optional<beast::error_code> result;
    // The handler only stores the error code; any byte count Beast passes along is ignored.
    start([&result](beast::error_code error, auto&&...) { result = error; });
    // restart is needed because an earlier run that ran out of work leaves the context stopped,
    // and run_for would then return at once.
    context.restart();
    context.run_for(timeout);
    // When nothing has completed by the deadline, closing the socket makes the pending operation
    // finish with an error. run() then drains it, so no handler still refers to the local result
    // once this call returns.
    if (!result) {
      broken = true;
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
      context.restart();
      context.run();
      return std::unexpected(HarnessError(std::string(what) + ": nothing within " +
                                          std::to_string(timeout.count()) + " ms"));
    }
    // An operation that completed with an error also marks the connection broken.
    if (*result) {
      broken = true;
      return std::unexpected(HarnessError(std::string(what) + ": " + result->message()));
    }
    return {};
  }
};

WsClient::WsClient(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;
WsClient::~WsClient() = default;

std::expected<WsClient, HarnessError> WsClient::connect(std::uint16_t port, milliseconds timeout,
                                                        std::string_view target) {
  const auto until = Clock::now() + timeout;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  // Time left before the shared deadline, never negative, so the connect and the handshake
  // together stay within `timeout`.
  const auto left = [&] {
    return std::max(std::chrono::duration_cast<milliseconds>(until - Clock::now()),
                    milliseconds(0));
  };
  while (true) {
    // Each try uses a fresh Connection, because a failed bounded has marked the old one broken and
    // closed its socket.
    auto connection = std::make_unique<Connection>();
    auto connected = connection->bounded(
        "connecting to 127.0.0.1:" + std::to_string(port), left(), [&](auto handler) {
          beast::get_lowest_layer(connection->stream).async_connect(endpoint, std::move(handler));
        });
    if (!connected) {
      if (Clock::now() >= until) {
        return std::unexpected(connected.error());
      }
      // A 20 ms pause between tries keeps a refused connect from spinning while nothing listens on
      // the port yet.
      std::this_thread::sleep_for(milliseconds(20));
      continue;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto shaken = connection->bounded("WebSocket handshake", left(), [&](auto handler) {
      connection->stream.async_handshake(host, std::string(target), std::move(handler));
    });
    if (!shaken) {
      // Only the TCP connect is retried; a failed handshake is returned at once.
      return std::unexpected(shaken.error());
    }
    return WsClient(std::move(connection));
  }
}

std::expected<std::string, HarnessError> WsClient::read_message(milliseconds timeout) {
  Connection& connection = *connection_;
  // async_read appends to the buffer, so it is emptied first; otherwise the new message would
  // follow the previous one's bytes.
  connection.buffer.clear();
  auto read = connection.bounded("reading a WebSocket message", timeout, [&](auto handler) {
    connection.stream.async_read(connection.buffer, std::move(handler));
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  return beast::buffers_to_string(connection.buffer.data());
}

std::expected<nlohmann::json, HarnessError> WsClient::read_json(milliseconds timeout) {
  auto text = read_message(timeout);
  if (!text) {
    return std::unexpected(text.error());
  }
  // With exceptions turned off, parse returns a discarded value on text that is not JSON instead
  // of throwing.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(HarnessError("a WebSocket message that is not JSON: " + *text));
  }
  return value;
}

std::expected<nlohmann::json, HarnessError>
WsClient::read_json_until(const std::function<bool(const nlohmann::json&)>& wanted,
                          milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  std::string last = "none";
  while (true) {
    // Once the deadline has passed, the clamp on the next line makes the read wait zero instead of
    // a negative time.
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    auto value = read_json(std::max(left, milliseconds(0)));
    if (!value) {
      return std::unexpected(
          HarnessError(value.error().display() + "; the last message before: " + last));
    }
    if (wanted(*value)) {
      return value;
    }
    // Only the latest unwanted message is kept, for the error text.
    last = value->dump();
  }
}

std::expected<void, HarnessError> WsClient::send_text(std::string_view text, milliseconds timeout) {
  Connection& connection = *connection_;
  // The stream's text or binary setting applies to the writes that follow, so each send sets it
  // before writing.
  connection.stream.text(true);
  return connection.bounded("sending a WebSocket text message", timeout, [&](auto handler) {
    // `text` only needs to outlive this call, since bounded runs the write to completion or closes
    // the socket and drains it before returning.
    connection.stream.async_write(asio::buffer(text.data(), text.size()), std::move(handler));
  });
}

std::expected<void, HarnessError> WsClient::send_binary(std::string_view bytes,
                                                        milliseconds timeout) {
  Connection& connection = *connection_;
  connection.stream.binary(true);
  return connection.bounded("sending a WebSocket binary message", timeout, [&](auto handler) {
    connection.stream.async_write(asio::buffer(bytes.data(), bytes.size()), std::move(handler));
  });
}

std::expected<void, HarnessError> WsClient::close(milliseconds timeout) {
  Connection& connection = *connection_;
  return connection.bounded("closing the WebSocket", timeout, [&](auto handler) {
    connection.stream.async_close(websocket::close_code::normal, std::move(handler));
  });
}

} // namespace integration
