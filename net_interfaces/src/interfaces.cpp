/*
 * Lists the host's interface addresses by walking the system's getifaddrs list and turning each
 * usable entry into an Interface, keeping the system's order. Entries with no name, a name that is
 * not UTF-8, no address, or a family other than packet, IPv4 or IPv6 are skipped. Socket addresses
 * become platform addresses with ports in host order.
 */
#include "net_interfaces/interfaces.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/text/utf8.hpp"

namespace net_interfaces {
namespace {

// Lets unique_ptr free the whole list; the loop's names and addresses point into it, so each
// Interface copies its name into a std::string.
struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

std::optional<InterfaceKind> kind_of(int family) {
  switch (family) {
  case AF_PACKET:
    return InterfaceKind::Packet;
  case AF_INET:
    return InterfaceKind::Ipv4;
  case AF_INET6:
    return InterfaceKind::Ipv6;
  default:
    return std::nullopt;
  }
}

} // namespace

std::optional<platform::SocketAddr> sockaddr_to_socket_addr(const sockaddr* address) {
  if (address == nullptr) {
    return std::nullopt;
  }
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    // Reads sizeof in bytes, so the pointer must cover a full sockaddr_in.
    std::memcpy(&in, address, sizeof in);
    platform::SocketAddrV4 v4;
    std::memcpy(v4.ip.data(), &in.sin_addr.s_addr, 4);
    // The address bytes stay in network order; the port and flow info are turned into host order.
    v4.port = ntohs(in.sin_port);
    return v4;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    platform::SocketAddrV6 v6;
    std::memcpy(v6.ip.data(), in6.sin6_addr.s6_addr, 16);
    v6.port = ntohs(in6.sin6_port);
    v6.flowinfo = ntohl(in6.sin6_flowinfo);
    v6.scope_id = in6.sin6_scope_id;
    return v6;
  }
  return std::nullopt;
}

std::expected<std::vector<Interface>, int> list_interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return std::unexpected(errno);
  }
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> owner(raw);

  std::vector<Interface> interfaces;
  for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || !platform::is_valid_utf8(entry->ifa_name) ||
        entry->ifa_addr == nullptr) {
      continue;
    }
    // A packet entry keeps kind Packet but gets no addr or mask, since conversion knows only IPv4
    // and IPv6.
    const auto kind = kind_of(entry->ifa_addr->sa_family);
    if (!kind) {
      continue;
    }
    Interface interface {
      entry->ifa_name, *kind, sockaddr_to_socket_addr(entry->ifa_addr),
          sockaddr_to_socket_addr(entry->ifa_netmask), std::nullopt
    };
    // The system keeps the broadcast and the point-to-point address in one field.
    if (const auto hop = sockaddr_to_socket_addr(entry->ifa_ifu.ifu_broadaddr)) {
      // The flag decides how the shared field is read: with IFF_BROADCAST the address is a
      // broadcast, otherwise a point-to-point destination.
      if ((entry->ifa_flags & IFF_BROADCAST) != 0) {
        interface.hop = Broadcast{*hop};
      } else {
        interface.hop = Destination{*hop};
      }
    }
    interfaces.push_back(std::move(interface));
  }
  return interfaces;
}

} // namespace net_interfaces
