#include "platform/net/socket_addr.hpp"

#include <arpa/inet.h>

namespace platform {

std::string SocketAddrV4::to_string() const {
  return std::to_string(ip[0]) + '.' + std::to_string(ip[1]) + '.' + std::to_string(ip[2]) + '.' +
         std::to_string(ip[3]) + ':' + std::to_string(port);
}

std::string SocketAddrV6::to_string() const {
  // INET6_ADDRSTRLEN fits the longest textual IPv6 address with its terminator.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, ip.data(), text, sizeof text);
  return std::string("[") + text + "]:" + std::to_string(port);
}

} // namespace platform
