/*
 * Tests `choose_announced_addr` and `resolve_socket_addrs`. `choose_announced_addr` takes the
 * listen text, the addresses it resolved to, and a function that lists interfaces. A specific
 * first address is returned as is, without listing. An unspecified IPv4 one is replaced by the
 * IPv4 address of the last interface whose name matches, keeping the port. In these cases `en`,
 * `enp3s0`, `eth`, `eth0` and `eth1` match, while `Eth0`, `e0`, `lo` and `wlan0` do not.
 * `resolve_socket_addrs` is checked on literals, ports, IPv6 zones and an unresolvable host.
 */
#include "vemo_host_server/announced_address.hpp"

#include <gtest/gtest.h>

namespace {

using net_interfaces::Interface;
using net_interfaces::InterfaceKind;
using platform::SocketAddrV4;
using platform::SocketAddrV6;

// An IPv4 listing entry with port 0 and its last two fields empty.
Interface v4(std::string name, std::array<std::uint8_t, 4> ip) {
  return Interface{std::move(name), InterfaceKind::Ipv4, SocketAddrV4{ip, 0}, std::nullopt,
                   std::nullopt};
}

// An IPv6 listing entry whose address has only its last byte set to 1. It lets the IPv6-only case
// show that an interface with a matching name still needs an IPv4 address.
Interface v6(std::string name) {
  SocketAddrV6 address;
  address.ip[15] = 1;
  return Interface{std::move(name), InterfaceKind::Ipv6, address, std::nullopt, std::nullopt};
}

// A Packet-kind entry with no address, like the link-level entry a host lists for each interface
// name.
Interface link_level(std::string name) {
  return Interface{std::move(name), InterfaceKind::Packet, std::nullopt, std::nullopt,
                   std::nullopt};
}

struct ChoiceCase {
  std::string name;
  std::vector<Interface> interfaces;
  // When set, this is the text the chosen address must print as, port included.
  std::optional<std::string> chosen; // nothing: "could not find IP specific address"
};

class InterfaceChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(InterfaceChoice, ReplacesTheUnspecifiedAddress) {
  const auto& c = GetParam();
  const std::vector<platform::SocketAddr> resolved{SocketAddrV4{{0, 0, 0, 0}, 3410}};
  const auto result = vemo_host_server::choose_announced_addr("0.0.0.0:3410", resolved, [&] {
    return std::expected<std::vector<Interface>, int>(c.interfaces);
  });
  if (c.chosen) {
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->to_string(), *c.chosen);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(),
              "Error(Msg(\"could not find IP specific address\"), State { next_error: None, "
              "backtrace: None })");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, InterfaceChoice,
    testing::Values(ChoiceCase{"EthernetAmongOthers",
                               {link_level("eth0"), v4("lo", {127, 0, 0, 1}),
                                v4("eth0", {192, 0, 2, 5}), v4("wlan0", {198, 51, 100, 7})},
                               "192.0.2.5:3410"},
                    ChoiceCase{"LastMatchWins",
                               {v4("enp3s0", {192, 0, 2, 5}), v4("eth1", {203, 0, 113, 9})},
                               "203.0.113.9:3410"},
                    ChoiceCase{"NoWiredInterface",
                               {v4("lo", {127, 0, 0, 1}), v4("wlan0", {198, 51, 100, 7})},
                               std::nullopt},
                    ChoiceCase{"NamesAreCaseSensitive", {v4("Eth0", {192, 0, 2, 5})}, std::nullopt},
                    ChoiceCase{"OneLetterIsNotEnough", {v4("e0", {192, 0, 2, 5})}, std::nullopt},
                    ChoiceCase{"ExactlyEn", {v4("en", {192, 0, 2, 6})}, "192.0.2.6:3410"},
                    ChoiceCase{"ExactlyEth", {v4("eth", {192, 0, 2, 7})}, "192.0.2.7:3410"},
                    ChoiceCase{"Ipv6OnlyDoesNotMatch", {v6("eth0")}, std::nullopt},
                    ChoiceCase{"LastMatchUnspecified",
                               {v4("eth0", {192, 0, 2, 5}), v4("eth1", {0, 0, 0, 0})},
                               std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A specific address needs no interface, so the lister must never be called.
TEST(AnnouncedAddress, SpecificAddressSkipsTheInterfaces) {
  bool listed = false;
  const std::vector<platform::SocketAddr> resolved{SocketAddrV4{{127, 0, 0, 1}, 8000}};
  const auto result = vemo_host_server::choose_announced_addr("127.0.0.1:8000", resolved, [&] {
    listed = true;
    return std::expected<std::vector<Interface>, int>(std::vector<Interface>{});
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->to_string(), "127.0.0.1:8000");
  EXPECT_FALSE(listed);
}

// The port comes from the resolved address unchanged, even when it is 0.
TEST(AnnouncedAddress, PortZeroStays) {
  const std::vector<platform::SocketAddr> resolved{SocketAddrV4{{0, 0, 0, 0}, 0}};
  const auto result = vemo_host_server::choose_announced_addr("0.0.0.0:0", resolved, [] {
    return std::expected<std::vector<Interface>, int>(
        std::vector<Interface>{v4("eth0", {192, 0, 2, 5})});
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->to_string(), "192.0.2.5:0");
}

// The lister here always fails with the int 5. Only the unspecified case reaches it, and there
// that failure comes back with kind `ErrnoError`.
TEST(AnnouncedAddress, RefusalsOfTheFirstResolvedAddress) {
  const auto unused = [] { return std::expected<std::vector<Interface>, int>(std::unexpected(5)); };
  const auto none = vemo_host_server::choose_announced_addr("nowhere:1", {}, unused);
  ASSERT_FALSE(none);
  // An empty resolution list is refused with the listen text quoted.
  EXPECT_EQ(none.error().display(), "could not determine IP address for nowhere:1.");

  // An IPv6 first address is refused even when an IPv4 one follows.
  const std::vector<platform::SocketAddr> mixed{SocketAddrV6{}, SocketAddrV4{{192, 0, 2, 1}, 1}};
  const auto ipv6 = vemo_host_server::choose_announced_addr("host:1", mixed, unused);
  ASSERT_FALSE(ipv6);
  EXPECT_EQ(ipv6.error().display(), "IPv6 interface support not implemented.");

  // With IPv4 first, the IPv6 address that follows is never looked at.
  const std::vector<platform::SocketAddr> v4_first{SocketAddrV4{{192, 0, 2, 1}, 1}, SocketAddrV6{}};
  EXPECT_TRUE(vemo_host_server::choose_announced_addr("host:1", v4_first, unused));

  const std::vector<platform::SocketAddr> unspecified{SocketAddrV4{}};
  const auto unreadable = vemo_host_server::choose_announced_addr("0.0.0.0:1", unspecified, unused);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), vemo_host_server::ErrorKind::ErrnoError);
}

struct ResolveCase {
  std::string text;
  // Either the printed first resolved address or the error's display text.
  std::string outcome; // the address, or the error's display text
};

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, TextsWithoutTheNetwork) {
  const auto result = vemo_host_server::resolve_socket_addrs(GetParam().text);
  const std::string outcome =
      result ? std::visit([](const auto& a) { return a.to_string(); }, result->front())
             : result.error().display();
  EXPECT_EQ(outcome, GetParam().outcome);
}

// A zone in an IPv6 literal is dropped from the printed address. A port above 65535, a negative
// port or an empty port gives "invalid port value". A text without a colon gives "invalid socket
// address".
INSTANTIATE_TEST_SUITE_P(Texts, Resolve,
                         testing::Values(ResolveCase{"127.0.0.1:8000", "127.0.0.1:8000"},
                                         ResolveCase{"[::1]:3410", "[::1]:3410"},
                                         ResolveCase{"[fe80::1%1]:3410", "[fe80::1]:3410"},
                                         ResolveCase{"[fe80::1%lo]:3410", "[fe80::1]:3410"},
                                         ResolveCase{"0.0.0.0:0", "0.0.0.0:0"},
                                         ResolveCase{"3410", "invalid socket address"},
                                         ResolveCase{"0.0.0.0:70000", "invalid port value"},
                                         ResolveCase{"localhost:-1", "invalid port value"},
                                         ResolveCase{"localhost:", "invalid port value"}));

// A numeric zone becomes the scope id directly. The name `lo` is expected to become scope 1, and a
// literal without a zone gets scope 0.
TEST(Resolve, ZoneOfAnIpv6LiteralIsItsScope) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"[fe80::1%7]:3410", 7}, {"[fe80::1%lo]:3410", 1}, {"[fe80::1]:3410", 0}};
  for (const auto& [text, scope] : cases) {
    const auto result = vemo_host_server::resolve_socket_addrs(text);
    ASSERT_TRUE(result) << text << ": " << result.error().display();
    ASSERT_EQ(result->size(), 1u) << text;
    const auto* v6 = std::get_if<platform::SocketAddrV6>(&result->front());
    ASSERT_NE(v6, nullptr) << text;
    EXPECT_EQ(v6->scope_id, scope) << text;
    EXPECT_EQ(v6->port, 3410) << text;
  }
}

// The `.invalid` top-level name is reserved and never resolves, so this test reaches the
// resolver's own message without depending on the network.
TEST(Resolve, UnresolvableHostNamesTheResolversMessage) {
  const auto result = vemo_host_server::resolve_socket_addrs("no-such-host.invalid:3410");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("failed to lookup address information: "))
      << result.error().display();
}

} // namespace
