#pragma once
// Socket addresses as plain values: an IP address in network byte order and a port.
#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace platform {

struct SocketAddrV4 {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;

  bool is_unspecified() const { return ip == std::array<std::uint8_t, 4>{}; }
  std::string to_string() const;
  bool operator==(const SocketAddrV4&) const = default;
};

struct SocketAddrV6 {
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;

  // The address in brackets, so that the port's colon is not read as part of it.
  std::string to_string() const;
  bool operator==(const SocketAddrV6&) const = default;
};

using SocketAddr = std::variant<SocketAddrV4, SocketAddrV6>;

} // namespace platform
