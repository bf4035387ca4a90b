#include "free_ports.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/error/error.hpp"
#include "platform/fd/unique_fd.hpp"

namespace integration {

namespace {

// Below this, ports are left to the services of the machine.
constexpr int kLowestTestPort = 10000;
// A part of the range with fewer free pairs than this is too small to use.
constexpr int kMinimumPairs = 1000;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket bound to 127.0.0.1:`port`, or an invalid one.
platform::UniqueFd bound_socket(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (socket.valid() &&
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket.reset();
  }
  return socket;
}

// The ports this process tries, in turn: a pair at a time from a place in
// the range that depends on the process id, so that test processes running
// side by side start far apart.
class PortWalk {
public:
  explicit PortWalk(PortRange range)
      : first_(range.first), pairs_((range.last - range.first + 1u) / 2u),
        next_(static_cast<std::uint32_t>(::getpid()) * 2654435761u % pairs_) {}

  std::uint16_t next() {
    const std::lock_guard lock(mutex_);
    const auto port = static_cast<std::uint16_t>(first_ + 2u * next_);
    next_ = (next_ + 1u) % pairs_;
    return port;
  }

private:
  std::mutex mutex_;
  std::uint32_t first_;
  std::uint32_t pairs_;
  std::uint32_t next_;
};

} // namespace

PortRange ephemeral_ports() {
  PortRange range{32768, 60999}; // the kernel's default
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0;
  unsigned last = 0;
  if (file >> first >> last && first <= last && last <= 65535) {
    range = {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)};
  }
  return range;
}

PortRange test_ports() {
  const PortRange ephemeral = ephemeral_ports();
  // The part below the ephemeral ports (from kLowestTestPort on) and the part above them.
  const int below = ephemeral.first - kLowestTestPort;
  const int above = 65535 - ephemeral.last;
  if (std::max(below, above) < 2 * kMinimumPairs) {
    // (Nearly) every port is ephemeral: the whole range is walked instead.
    return {kLowestTestPort, 65535};
  }
  if (below >= above) {
    return {kLowestTestPort, static_cast<std::uint16_t>(ephemeral.first - 1)};
  }
  return {static_cast<std::uint16_t>(ephemeral.last + 1), 65535};
}

std::expected<std::uint16_t, HarnessError> free_port_pair() {
  static PortWalk walk(test_ports());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint16_t port = walk.next();
    if (bound_socket(port).valid() && bound_socket(port + 1).valid()) {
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
