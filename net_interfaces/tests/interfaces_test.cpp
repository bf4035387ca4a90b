#include "net_interfaces/interfaces.hpp"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace {

TEST(SockaddrToSocketAddr, ConvertsTheTwoIpFamiliesOnly) {
  // A null pointer converts to no address.
  EXPECT_FALSE(net_interfaces::sockaddr_to_socket_addr(nullptr));

  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(3410);
  ::inet_pton(AF_INET, "192.0.2.5", &in.sin_addr);
  const auto v4 = net_interfaces::sockaddr_to_socket_addr(reinterpret_cast<sockaddr*>(&in));
  ASSERT_TRUE(v4);
  EXPECT_EQ(std::get<platform::SocketAddrV4>(*v4).to_string(), "192.0.2.5:3410");

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(80);
  ::inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr);
  const auto v6 = net_interfaces::sockaddr_to_socket_addr(reinterpret_cast<sockaddr*>(&in6));
  ASSERT_TRUE(v6);
  EXPECT_EQ(std::get<platform::SocketAddrV6>(*v6).to_string(), "[2001:db8::1]:80");

  // A plain sockaddr of any other family, AF_UNIX here, is refused.
  sockaddr unix_like{};
  unix_like.sa_family = AF_UNIX;
  EXPECT_FALSE(net_interfaces::sockaddr_to_socket_addr(&unix_like));
}

TEST(ListInterfaces, ListsTheLoopbackAddress) {
  const auto interfaces = net_interfaces::list_interfaces();
  // On failure the error is an errno value, streamed into the message to explain it.
  ASSERT_TRUE(interfaces) << "errno " << interfaces.error();
  bool loopback = false;
  for (const auto& interface : *interfaces) {
    if (interface.kind == net_interfaces::InterfaceKind::Ipv4 && interface.addr) {
      const auto& addr = std::get<platform::SocketAddrV4>(*interface.addr);
      // Accumulates over every entry, so the loopback may appear at any position in the list.
      loopback = loopback || addr.ip == std::array<std::uint8_t, 4>{127, 0, 0, 1};
    }
    // Packet-kind entries must carry no address; the interface name identifies an offender.
    if (interface.kind == net_interfaces::InterfaceKind::Packet) {
      EXPECT_FALSE(interface.addr) << interface.name;
    }
  }
  EXPECT_TRUE(loopback);
}

} // namespace
