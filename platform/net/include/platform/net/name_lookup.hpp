#pragma once
// Host names looked up through the system's resolver for an event loop, which
// must never wait for the answer: the lookup tells its answer later.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace platform {

using Ipv4Address = std::array<std::uint8_t, 4>;

// Called once with the IPv4 addresses a name stands for; none when the lookup
// fails or finds none.
using NameFound = std::move_only_function<void(std::vector<Ipv4Address> addresses)>;

// Starts looking `name` up and returns at once; `found` is called later, on
// the event loop that asked.
using NameLookup = std::function<void(std::string_view name, NameFound found)>;

} // namespace platform
