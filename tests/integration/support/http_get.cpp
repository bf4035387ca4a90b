#include "http_get.hpp"

#include <string>

#include "free_ports.hpp"

namespace integration {

std::expected<HttpReply, HarnessError> http_get(std::uint16_t port, std::string_view target,
                                                std::chrono::seconds timeout) {
  // The listening wait may use the whole timeout, and the client is then given the same timeout
  // again.
  if (auto listening = wait_until_listening(port, timeout); !listening) {
    return std::unexpected(listening.error());
  }
  test_support::HttpClient client(port, "127.0.0.1", timeout);
  if (!client.connected()) {
    return std::unexpected(HarnessError("connecting to 127.0.0.1:" + std::to_string(port) + ": " +
                                        client.connect_error()));
  }
  auto reply = client.request("GET", target);
  if (!reply) {
    return std::unexpected(HarnessError("GET " + std::string(target) + " on port " +
                                        std::to_string(port) +
                                        ": no reply before the connection ended or the time-out"));
  }
  return *reply;
}

} // namespace integration
