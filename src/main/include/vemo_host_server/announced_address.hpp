#pragma once
// The address the program listens on and announces: the --http-server-addr
// text resolved to one IPv4 socket address, with 0.0.0.0 replaced by the
// address of a wired network interface.
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "net_interfaces/interfaces.hpp"
#include "platform/error/error.hpp"
#include "platform/net/socket_addr.hpp"
#include "vemo_host_server/error.hpp"

namespace vemo_host_server {

using InterfaceLister = std::function<std::expected<std::vector<net_interfaces::Interface>, int>()>;

// The socket addresses a text names: a literal socket address, or host and
// port resolved through the system's resolver.
std::expected<std::vector<platform::SocketAddr>, platform::IoError>
resolve_socket_addrs(std::string_view text);

// Picks the announced address from resolved addresses (first one only, IPv4 only).
std::expected<platform::SocketAddrV4, Error>
choose_announced_addr(std::string_view text, const std::vector<platform::SocketAddr>& resolved,
                      const InterfaceLister& lister);

// resolve_socket_addrs, then choose_announced_addr with the host's interfaces; logs the result.
std::expected<platform::SocketAddrV4, Error> get_specified_addr(std::string_view text);

} // namespace vemo_host_server
