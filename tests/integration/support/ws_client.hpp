#pragma once
// A blocking WebSocket client on loopback for the whole-program tests; every
// call waits at most its time-out. After a time-out or an error the
// connection is closed and every later call fails.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "harness_error.hpp"

namespace integration {

using std::chrono::milliseconds;

class WsClient {
public:
  // Connects to 127.0.0.1:`port` and makes the handshake for `target`. A
  // refused connection is tried again until the time-out, so this also waits
  // for a server that is still starting.
  static std::expected<WsClient, HarnessError> connect(std::uint16_t port, milliseconds timeout,
                                                       std::string_view target = "/");

  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  ~WsClient();

  // One whole data message, text or binary.
  std::expected<std::string, HarnessError> read_message(milliseconds timeout);
  // One message, parsed as JSON.
  std::expected<nlohmann::json, HarnessError> read_json(milliseconds timeout);
  // Reads messages until one satisfies `wanted` and returns it.
  std::expected<nlohmann::json, HarnessError>
  read_json_until(const std::function<bool(const nlohmann::json&)>& wanted, milliseconds timeout);

  std::expected<void, HarnessError> send_text(std::string_view text, milliseconds timeout);
  std::expected<void, HarnessError> send_binary(std::string_view bytes, milliseconds timeout);
  // The closing handshake.
  std::expected<void, HarnessError> close(milliseconds timeout);

private:
  struct Connection;
  explicit WsClient(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

} // namespace integration
