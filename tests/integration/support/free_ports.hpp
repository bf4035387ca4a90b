#pragma once
// Loopback ports for the program's two servers.
#include <chrono>
#include <cstdint>
#include <expected>

#include "harness_error.hpp"

namespace integration {

struct PortRange {
  std::uint16_t first;
  std::uint16_t last; // included
};

// The ports the kernel gives to outgoing connections
// (/proc/sys/net/ipv4/ip_local_port_range).
PortRange ephemeral_ports();

// The ports the tests' servers use: the larger part of 10000 to 65535 that
// lies outside the ephemeral ports, so that no outgoing connection (of this
// test or another) takes one between its check and the program's bind.
PortRange test_ports();

// A port N of test_ports() such that N (HTTP) and N + 1 (WebSocket) can both
// be bound on 127.0.0.1 right now. Each process walks the range from its own
// place, a new pair at each call, so that parallel tests seldom try the same
// pair; one may still take a pair before the program does, which shows as a
// failed start, not as a wrong result.
std::expected<std::uint16_t, HarnessError> free_port_pair();

// Waits until something accepts TCP connections on 127.0.0.1:`port`.
std::expected<void, HarnessError> wait_until_listening(std::uint16_t port,
                                                       std::chrono::milliseconds timeout);

} // namespace integration
