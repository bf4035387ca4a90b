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
  friend std::vector<RawSocket> crowd_as_taken(std::uint16_t, std::size_t, std::string_view, int,
                                               std::size_t, std::chrono::milliseconds);
  // Begins to connect; `wait` is how long the constructor waits for the connection.
  RawSocket(std::uint16_t port, int receive_buffer, std::chrono::milliseconds wait);

  platform::UniqueFd fd_;
  bool connected_ = false;
  bool peer_closed_ = false; // once the peer has closed or reset the connection
};

// Up to `count` connections to `port`; it stops at the first that cannot
// connect (its wait is seconds, as when the program no longer takes connections).
std::vector<RawSocket> crowd(std::uint16_t port, std::size_t count);
// `count` connections to `port`, begun as fast as the program takes them: a
// new one while fewer than `most_queued` wait in its listen backlog, so that
// the backlog never fills (the kernel would drop a connect then, and retry it
// only seconds later, a fresh client's as well). Each is sent `first_bytes`
// as soon as it connects. Returns once all are connected or `timeout` has
// passed; those not connected by then stay unconnected.
std::vector<RawSocket> crowd_as_taken(std::uint16_t port, std::size_t count,
                                      std::string_view first_bytes, int receive_buffer,
                                      std::size_t most_queued, std::chrono::milliseconds timeout);
// The connections waiting in the listen backlog of `port` on loopback, to be
// accepted; none when the listener cannot be seen.
std::size_t accept_queue(std::uint16_t port);
// How many of `sockets` are connected.
std::size_t connected(const std::vector<RawSocket>& sockets);
// Raises this process's own soft limit of open descriptors to at least
// `wanted`, as a crowd's sockets need more than the usual 1024; false when
// the hard limit does not allow it.
bool allow_descriptors(std::size_t wanted);

// The opening handshake of a browser, with a fixed key and `extra_headers`
// (each ending in CRLF).
std::string ws_upgrade_request(std::string_view extra_headers = "");
using test_support::masked_frame;

} // namespace soak
