#pragma once
// Test helpers for the WebSocket server: a Beast client on loopback whose
// every wait is bounded, a server run on a thread of its own, and a capture
// of the log lines written meanwhile.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/ws_server.hpp"

namespace platform::testing {

// A client's frame with `opcode` and `payload`, masked with a zero key (which
// leaves the payload as it is), its length in the shortest form.
std::string masked_frame(std::uint8_t opcode, std::string_view payload, bool final = true);

struct WsReceived {
  bool text;
  std::string payload;
};

class WsClient {
public:
  // Connects to 127.0.0.1:`port` (TCP only). No single wait lasts longer than `limit`.
  explicit WsClient(std::uint16_t port, std::chrono::seconds limit = std::chrono::seconds(10));

  bool tcp_connected() const { return tcp_connected_; }
  // The opening handshake, with an Origin header when `origin` is not empty;
  // false when it fails or the server closes the connection.
  bool handshake(std::string_view origin = {});
  // TCP connect and handshake both done.
  bool open() const { return open_; }

  bool send_text(std::string_view text);
  bool send_binary(std::string_view bytes);
  // The next data message; nothing when the connection ends or the limit passes.
  std::optional<WsReceived> read();
  // The next data message's payload, text or binary; empty when there is none.
  std::string read_payload();
  // The closing handshake.
  void close();
  // Ends the TCP connection with a reset instead of a close.
  void reset();

private:
  boost::asio::io_context context_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> stream_{context_};
  boost::beast::flat_buffer buffer_;
  std::uint16_t port_;
  std::chrono::seconds limit_;
  bool tcp_connected_ = false;
  bool open_ = false;
};

// Runs the server, bound to 127.0.0.1 on a free port, on a thread of its own;
// stops it and waits when destroyed.
class WsServerThread {
public:
  explicit WsServerThread(ws::Server server);
  ~WsServerThread();
  WsServerThread(const WsServerThread&) = delete;
  WsServerThread& operator=(const WsServerThread&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops the loop and waits for run() to return (the server itself stays).
  void stop();

private:
  ws::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Collects the log lines (those the filter lets through) while it lives.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines containing `part`.
  std::vector<std::string> lines_with(std::string_view part) const;
  // Waits (at most `limit`) until a line containing `part` has been written.
  bool wait_for(std::string_view part, std::chrono::seconds limit = std::chrono::seconds(10)) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

} // namespace platform::testing
