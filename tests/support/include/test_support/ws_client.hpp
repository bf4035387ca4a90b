#pragma once
// A blocking WebSocket client on loopback for tests; every wait is bounded,
// by the time-out a call is given or else by the client's limit. After a
// time-out or an error the connection is closed and every later call fails.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "test_support/harness_error.hpp"

namespace test_support {

using std::chrono::milliseconds;

// A client's frame with `opcode` and `payload`, masked with a zero key (which
// leaves the payload as it is), its length in the shortest form; for tests
// that write frames no well-behaved client sends.
std::string masked_frame(std::uint8_t opcode, std::string_view payload, bool final = true);

struct WsReceived {
  bool text;
  std::string payload;
};

class WsClient {
public:
  // Makes one TCP connection attempt to 127.0.0.1:`port`, without the
  // handshake, from the loopback address `from` when one is given (as
  // "127.0.0.2": another machine, as the server sees it). Calls given no
  // time-out of their own wait at most `limit`.
  explicit WsClient(std::uint16_t port, milliseconds limit = std::chrono::seconds(10),
                    std::string_view from = {});
  // Connects to 127.0.0.1:`port` (from `from`, as above) and makes the
  // handshake for `target`. A refused connection is tried again until the
  // time-out, so this also waits for a server that is still starting.
  static std::expected<WsClient, HarnessError> connect(std::uint16_t port, milliseconds timeout,
                                                       std::string_view target = "/",
                                                       std::string_view from = {});

  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  ~WsClient();

  bool tcp_connected() const;
  // The opening handshake for `target`, with an Origin header when `origin`
  // is not empty and `host` as the Host header (127.0.0.1 and the port when
  // empty); an error when it fails or the server closes the connection.
  std::expected<void, HarnessError> handshake(std::string_view origin = {},
                                              std::string_view target = "/",
                                              std::string_view host = {});
  // Connected, the handshake done and nothing failed since.
  bool open() const;

  // The next data message, text or binary.
  std::expected<WsReceived, HarnessError> read(milliseconds timeout);
  std::expected<WsReceived, HarnessError> read() { return read(limit_); }
  // The next data message's payload.
  std::expected<std::string, HarnessError> read_message(milliseconds timeout);
  // The next data message's payload; empty when there is none within the limit.
  std::string read_payload();
  // One message, parsed as JSON.
  std::expected<nlohmann::json, HarnessError> read_json(milliseconds timeout);
  // Reads messages until one satisfies `wanted` and returns it.
  std::expected<nlohmann::json, HarnessError>
  read_json_until(const std::function<bool(const nlohmann::json&)>& wanted, milliseconds timeout);

  std::expected<void, HarnessError> send_text(std::string_view text, milliseconds timeout);
  std::expected<void, HarnessError> send_text(std::string_view text) {
    return send_text(text, limit_);
  }
  std::expected<void, HarnessError> send_binary(std::string_view bytes, milliseconds timeout);
  std::expected<void, HarnessError> send_binary(std::string_view bytes) {
    return send_binary(bytes, limit_);
  }
  // Waits until the server has read every byte sent to it so far.
  std::expected<void, HarnessError> wait_until_read(milliseconds timeout);
  // The closing handshake.
  std::expected<void, HarnessError> close(milliseconds timeout);
  std::expected<void, HarnessError> close() { return close(limit_); }
  // Ends the TCP connection with a reset instead of a close.
  void reset();

private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::uint16_t port_;
  milliseconds limit_;
};

} // namespace test_support
