#pragma once
// The host's network interfaces, one entry per address, in the system's order.
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/socket.h>

#include "platform/net/socket_addr.hpp"

namespace net_interfaces {

enum class InterfaceKind { Packet, Ipv4, Ipv6 };

struct Broadcast {
  platform::SocketAddr addr;
};
struct Destination {
  platform::SocketAddr addr;
};
using NextHop = std::variant<Broadcast, Destination>;

struct Interface {
  std::string name;
  InterfaceKind kind;
  std::optional<platform::SocketAddr> addr;
  std::optional<platform::SocketAddr> mask;
  std::optional<NextHop> hop;
};

// The system's interface-address list, or the error number when it cannot be read.
std::expected<std::vector<Interface>, int> list_interfaces();

// An IPv4 or IPv6 address from a system socket address; nothing for a null
// pointer or any other family.
std::optional<platform::SocketAddr> sockaddr_to_socket_addr(const sockaddr* address);

} // namespace net_interfaces
