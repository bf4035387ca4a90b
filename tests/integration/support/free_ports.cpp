#include "free_ports.hpp"

#include <cerrno>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/error/error.hpp"
#include "platform/fd/unique_fd.hpp"

namespace integration {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket bound to 127.0.0.1:`port` (0: any free port), or an invalid one.
platform::UniqueFd bound_socket(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (socket.valid() &&
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.reset();
  }
  return socket;
}

std::uint16_t bound_port(const platform::UniqueFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

} // namespace

std::expected<std::uint16_t, HarnessError> free_port_pair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const platform::UniqueFd first = bound_socket(0);
    if (!first.valid()) {
      return std::unexpected(
          HarnessError("cannot bind a socket on 127.0.0.1: " + platform::errno_text(errno)));
    }
    const std::uint16_t port = bound_port(first);
    if (port < 65535 && bound_socket(port + 1).valid()) {
      return port;
    }
  }
  return std::unexpected(HarnessError("no two neighbouring free ports on 127.0.0.1"));
}

std::expected<void, HarnessError> wait_until_listening(std::uint16_t port,
                                                       std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  const sockaddr_in address = loopback(port);
  while (true) {
    const platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return {};
    }
    const int refused = errno;
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(HarnessError("nothing listens on 127.0.0.1:" + std::to_string(port) +
                                          " after " + std::to_string(timeout.count()) +
                                          " ms: " + platform::errno_text(refused)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace integration
