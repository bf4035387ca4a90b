#pragma once
// Loopback ports for the program's two servers.
#include <chrono>
#include <cstdint>
#include <expected>

#include "harness_error.hpp"

namespace integration {

// A port N such that N (HTTP) and N + 1 (WebSocket) can both be bound on
// 127.0.0.1 right now. Another process may still take one before the program
// does; that shows as a failed start, not as a wrong result.
std::expected<std::uint16_t, HarnessError> free_port_pair();

// Waits until something accepts TCP connections on 127.0.0.1:`port`.
std::expected<void, HarnessError> wait_until_listening(std::uint16_t port,
                                                       std::chrono::milliseconds timeout);

} // namespace integration
