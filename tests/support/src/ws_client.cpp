/*
 * Provides a test WebSocket client that makes each network step synchronous and time-limited. Each
 * step (connect, handshake, read, write, close) starts one asynchronous operation on a private
 * io_context and runs it through Connection::bounded. Any failure or timeout marks the connection
 * broken, and every later step then fails at once. A successful handshake sets `shaken`, and only
 * after that do reads, writes and close proceed. Static connect() retries the TCP connection until
 * a deadline, then performs the handshake.
 */
#include "test_support/ws_client.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "test_support/tcp_table.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// Builds a client-style frame header: FIN bit plus opcode, mask bit plus length, then four mask
// bytes and the raw payload. For a 300-byte payload, 300 > 125 selects the 2-byte form, so the
// second byte is 0x80|126 and is followed by 0x01 0x2C. Payloads over 0xFFFF use 127 and eight
// length bytes.
std::string masked_frame(std::uint8_t opcode, std::string_view payload, bool final) {
  std::string frame(1, static_cast<char>((final ? 0x80 : 0x00) | opcode));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    const int bytes = payload.size() <= 0xFFFF ? 2 : 8;
    frame += static_cast<char>(0x80 | (bytes == 2 ? 126 : 127));
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
      frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
  }
  return frame + std::string(4, '\0') + std::string(payload);
}

struct WsClient::Connection {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> stream{context};
  beast::flat_buffer buffer;
  // Set by the constructor when async_connect succeeded within the limit.
  bool tcp_connected = false;
  std::string connect_failure; // why the TCP connection failed
  // Set by handshake() on success; require_open checks it.
  bool shaken = false;
  // Once set, bounded refuses all further operations.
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
    start([&result](beast::error_code error, auto&&...) { result = error; });
    // restart() is needed because run_for leaves the context stopped after the previous operation.
    context.restart();
    context.run_for(timeout);
    if (!result) {
      // The handler captures `result` by reference, so the loop is run again after closing the
      // socket. This lets the cancelled handler finish before `result` leaves scope.
      broken = true;
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
      context.restart();
      context.run();
      return std::unexpected(HarnessError(std::string(what) + ": nothing within " +
                                          std::to_string(timeout.count()) + " ms"));
    }
    if (*result) {
      broken = true;
      return std::unexpected(HarnessError(std::string(what) + ": " + result->message()));
    }
    return {};
  }

  // Fails unless the handshake has been made.
  std::expected<void, HarnessError> require_open(std::string_view what) const {
    if (!shaken) {
      return std::unexpected(HarnessError(std::string(what) + ": no WebSocket handshake made"));
    }
    return {};
  }
};

WsClient::WsClient(std::uint16_t port, milliseconds limit, std::string_view from)
    : connection_(std::make_unique<Connection>()), port_(port), limit_(limit) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  Connection& connection = *connection_;
  // Binding to port 0 lets the system choose the local port, while `from` fixes the local IPv4
  // address.
  if (!from.empty()) {
    auto& socket = beast::get_lowest_layer(connection.stream).socket();
    beast::error_code failed;
    const auto local = asio::ip::make_address_v4(std::string(from), failed);
    socket.open(asio::ip::tcp::v4(), failed);
    if (!failed) {
      socket.bind(asio::ip::tcp::endpoint(local, 0), failed);
    }
    if (failed) {
      connection.connect_failure = "binding to " + std::string(from) + ": " + failed.message();
      connection.broken = true;
      return;
    }
  }
  // A failed connect leaves `broken` set by bounded, so every later call on this client fails
  // immediately.
  auto connected = connection.bounded(
      "connecting to 127.0.0.1:" + std::to_string(port), limit, [&](auto handler) {
        beast::get_lowest_layer(connection.stream).async_connect(endpoint, std::move(handler));
      });
  connection.tcp_connected = connected.has_value();
  if (!connected) {
    connection.connect_failure = connected.error().display();
  }
}

WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;
WsClient::~WsClient() = default;

std::expected<WsClient, HarnessError> WsClient::connect(std::uint16_t port, milliseconds timeout,
                                                        std::string_view target,
                                                        std::string_view from) {
  // All attempts share one deadline. With a 1000 ms timeout and a TCP connection that succeeds
  // after 300 ms, the handshake gets about 700 ms.
  const auto until = Clock::now() + timeout;
  const auto left = [&] {
    return std::max(std::chrono::duration_cast<milliseconds>(until - Clock::now()),
                    milliseconds(0));
  };
  while (true) {
    // A fresh client is built for each attempt because a failed connect leaves the previous client
    // broken.
    WsClient client(port, left(), from);
    if (!client.tcp_connected()) {
      if (Clock::now() >= until) {
        return std::unexpected(HarnessError(client.connection_->connect_failure));
      }
      // Keeps retrying TCP every 20 ms until the server is listening; a handshake failure is
      // returned without retrying.
      std::this_thread::sleep_for(milliseconds(20));
      continue;
    }
    client.limit_ = left();
    auto shaken = client.handshake({}, target);
    // Later reads and writes get the full timeout again rather than whatever was left over.
    client.limit_ = timeout;
    if (!shaken) {
      return std::unexpected(shaken.error());
    }
    return client;
  }
}

bool WsClient::tcp_connected() const {
  return connection_->tcp_connected;
}

bool WsClient::open() const {
  return connection_->shaken && !connection_->broken;
}

std::expected<void, HarnessError>
WsClient::handshake(std::string_view origin, std::string_view target, std::string_view host) {
  Connection& connection = *connection_;
  // The Origin header is added only when one is given; an empty origin sends none.
  if (!origin.empty()) {
    connection.stream.set_option(websocket::stream_base::decorator(
        [origin = std::string(origin)](websocket::request_type& request) {
          request.set(beast::http::field::origin, origin);
        }));
  }
  const std::string host_header =
      host.empty() ? "127.0.0.1:" + std::to_string(port_) : std::string(host);
  auto shaken = connection.bounded("WebSocket handshake", limit_, [&](auto handler) {
    connection.stream.async_handshake(host_header, std::string(target), std::move(handler));
  });
  connection.shaken = shaken.has_value();
  return shaken;
}

std::expected<WsReceived, HarnessError> WsClient::read(milliseconds timeout) {
  Connection& connection = *connection_;
  constexpr std::string_view what = "reading a WebSocket message";
  if (auto ready = connection.require_open(what); !ready) {
    return std::unexpected(ready.error());
  }
  // Clearing the buffer keeps bytes from the previous message out of this one.
  connection.buffer.clear();
  auto read = connection.bounded(what, timeout, [&](auto handler) {
    connection.stream.async_read(connection.buffer, std::move(handler));
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  // got_text() reports whether the message just read was a text or a binary message.
  return WsReceived{connection.stream.got_text(),
                    beast::buffers_to_string(connection.buffer.data())};
}

std::expected<std::string, HarnessError> WsClient::read_message(milliseconds timeout) {
  auto received = read(timeout);
  if (!received) {
    return std::unexpected(received.error());
  }
  return std::move(received->payload);
}

std::string WsClient::read_payload() {
  // A failure and an empty message both give an empty string here.
  return read_message(limit_).value_or(std::string());
}

std::expected<nlohmann::json, HarnessError> WsClient::read_json(milliseconds timeout) {
  auto text = read_message(timeout);
  if (!text) {
    return std::unexpected(text.error());
  }
  // Parsing with exceptions off yields a discarded value instead of throwing on invalid JSON.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(HarnessError("a WebSocket message that is not JSON: " + *text));
  }
  return value;
}

std::expected<nlohmann::json, HarnessError>
WsClient::read_json_until(const std::function<bool(const nlohmann::json&)>& wanted,
                          milliseconds timeout) {
  // One deadline covers every read in the loop, so non-matching messages use up the shared time.
  const auto until = Clock::now() + timeout;
  // Holds the most recent non-matching message for the error text; it stays "none" if the first
  // read fails.
  std::string last = "none";
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    auto value = read_json(std::max(left, milliseconds(0)));
    if (!value) {
      return std::unexpected(
          HarnessError(value.error().display() + "; the last message before: " + last));
    }
    if (wanted(*value)) {
      return value;
    }
    last = value->dump();
  }
}

namespace {

template <class Connection>
std::expected<void, HarnessError> write_message(Connection& connection, std::string_view what,
                                                std::string_view data, bool text,
                                                milliseconds timeout) {
  if (auto ready = connection.require_open(what); !ready) {
    return ready;
  }
  // Sets the frame type for this write only; each later write sets it again.
  connection.stream.text(text);
  // `data` only needs to stay valid for this call, because bounded runs the write to completion
  // before returning.
  return connection.bounded(what, timeout, [&](auto handler) {
    connection.stream.async_write(asio::buffer(data.data(), data.size()), std::move(handler));
  });
}

} // namespace

std::expected<void, HarnessError> WsClient::send_text(std::string_view text, milliseconds timeout) {
  return write_message(*connection_, "sending a WebSocket text message", text, true, timeout);
}

std::expected<void, HarnessError> WsClient::send_binary(std::string_view bytes,
                                                        milliseconds timeout) {
  return write_message(*connection_, "sending a WebSocket binary message", bytes, false, timeout);
}

std::expected<void, HarnessError> WsClient::wait_until_read(milliseconds timeout) {
  // This needs only the TCP connection, not the handshake, so it also works on a connection that
  // was never upgraded.
  if (!tcp_connected()) {
    return std::unexpected(HarnessError("not connected"));
  }
  return wait_until_peer_read_all(connection_->stream.next_layer().socket().native_handle(),
                                  timeout);
}

std::expected<void, HarnessError> WsClient::close(milliseconds timeout) {
  Connection& connection = *connection_;
  constexpr std::string_view what = "closing the WebSocket";
  if (auto ready = connection.require_open(what); !ready) {
    return ready;
  }
  return connection.bounded(what, timeout, [&](auto handler) {
    // Sends a close frame with the normal code and waits for the peer's close reply.
    connection.stream.async_close(websocket::close_code::normal, std::move(handler));
  });
}

void WsClient::reset() {
  auto& socket = beast::get_lowest_layer(connection_->stream).socket();
  beast::error_code ignored;
  // A zero linger timeout makes close() reset the connection instead of shutting it down
  // gracefully. This lets tests simulate an abrupt client disconnect.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
  connection_->broken = true;
}

} // namespace test_support
