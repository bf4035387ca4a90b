#pragma once
// The kernel's view of the IPv4 TCP sockets (/proc/net/tcp), for tests that
// wait until a server has done something with its connections: read what was
// sent to it, or closed them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "test_support/harness_error.hpp"

namespace test_support {

struct TcpSocket {
  // Addresses as in sockaddr_in (network byte order), ports as numbers.
  std::uint32_t local_address;
  std::uint16_t local_port;
  std::uint32_t remote_address;
  std::uint16_t remote_port;
  int state; // TCP_ESTABLISHED, TCP_LISTEN, ... of <netinet/tcp.h>
  // Bytes sent and not yet acknowledged by the peer's kernel.
  std::size_t send_queue;
  // Bytes received and not yet read by the owner (on a listener: connections
  // not yet accepted).
  std::size_t receive_queue;
  std::uint64_t inode; // as in the "socket:[inode]" link of a descriptor
};

// Every IPv4 TCP socket of this network namespace.
std::expected<std::vector<TcpSocket>, HarnessError> tcp_sockets();

// Bytes that have arrived on the connections a server of this machine took
// on `port` and that it has not read yet.
std::expected<std::size_t, HarnessError> unread_on_port(std::uint16_t port);

// Waits, at most `timeout`, until the peer of the connected socket `fd` (on
// this machine) has read every byte sent on it so far: none waits in fd's
// send queue, none in the peer's receive queue.
std::expected<void, HarnessError> wait_until_peer_read_all(int fd,
                                                           std::chrono::milliseconds timeout);

} // namespace test_support
