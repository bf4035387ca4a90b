#pragma once
// A bare TCP connection to loopback for traffic no well-behaved client sends:
// malformed requests and frames, or a browser that stops reading.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd/unique_fd.hpp"
#include "test_support/tcp_table.hpp"
#include "test_support/ws_client.hpp"

namespace soak {

using test_support::HarnessError;

class RawSocket {
public:
  // Connects to 127.0.0.1:`port`; a receive buffer size other than 0 is set
  // before connecting, so that the kernel holds little for a peer that never reads.
  explicit RawSocket(std::uint16_t port, int receive_buffer = 0);

  bool connected() const { return connected_; }
  // Once a read has seen the peer close or reset the connection.
  bool peer_closed() const { return peer_closed_; }
  // Whether the peer has closed or reset the connection by now, whatever it
  // sent before; reads nothing and does not wait.
  bool peer_gone() const;
  // Sends what the socket takes now; false when it takes nothing more.
  bool send(std::string_view bytes);
  // Waits until the peer has read every byte sent to it so far.
  std::expected<void, HarnessError> wait_until_read(std::chrono::milliseconds timeout) const;
  // Reads until the peer closes, `bytes` have come or the time-out; returns what came.
  std::string read_some(std::size_t bytes, std::chrono::milliseconds timeout);

private:
  platform::UniqueFd fd_;
  bool connected_ = false;
  bool peer_closed_ = false; // once the peer has closed or reset the connection
};

// Up to `count` connections to `port`; it stops at the first that cannot
// connect (its wait is seconds, as when the program no longer takes connections).
std::vector<RawSocket> crowd(std::uint16_t port, std::size_t count);
// How many of `sockets` are connected.
std::size_t connected(const std::vector<RawSocket>& sockets);

// The opening handshake of a browser, with a fixed key and `extra_headers`
// (each ending in CRLF).
std::string ws_upgrade_request(std::string_view extra_headers = "");
using test_support::masked_frame;

} // namespace soak
