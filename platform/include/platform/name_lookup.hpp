#pragma once
// Host names looked up through the system's resolver within a bounded time,
// for callers that must not wait long (an event loop).
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

using Ipv4Address = std::array<std::uint8_t, 4>;

// The IPv4 addresses the resolver gives for `name`, waiting at most `wait`;
// none when the lookup fails, finds none or takes longer. A lookup that takes
// longer finishes on a thread of its own and its answer is dropped.
std::vector<Ipv4Address> lookup_ipv4(std::string_view name, std::chrono::milliseconds wait);

} // namespace platform
