#include "raw_socket.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace soak {

RawSocket::RawSocket(std::uint16_t port, int receive_buffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  if (!fd_.valid()) {
    return;
  }
  if (receive_buffer > 0) {
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected_ = true;
    return;
  }
  pollfd ready{fd_.get(), POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  connected_ = ::poll(&ready, 1, 5000) == 1 &&
               ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool RawSocket::send(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready{fd_.get(), POLLOUT, 0};
    if (::poll(&ready, 1, 1000) != 1) {
      return false;
    }
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string RawSocket::read_some(std::size_t bytes, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string got;
  while (got.size() < bytes && !peer_closed_) {
    // Rounded up, so that a wait shorter than a millisecond still waits.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
      break;
    }
    char chunk[4096];
    const ssize_t count = ::recv(fd_.get(), chunk, std::min(sizeof chunk, bytes - got.size()), 0);
    if (count <= 0) {
      peer_closed_ = true;
      break;
    }
    got.append(chunk, static_cast<std::size_t>(count));
  }
  return got;
}

bool RawSocket::peer_gone() const {
  // The peer's FIN shows as POLLRDHUP even behind unread bytes, a reset as POLLHUP or POLLERR.
  pollfd state{fd_.get(), POLLRDHUP, 0};
  return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::vector<RawSocket> crowd(std::uint16_t port, std::size_t count) {
  std::vector<RawSocket> sockets;
  sockets.reserve(count);
  while (sockets.size() < count && (sockets.empty() || sockets.back().connected())) {
    sockets.emplace_back(port);
  }
  return sockets;
}

std::size_t connected(const std::vector<RawSocket>& sockets) {
  return static_cast<std::size_t>(
      std::ranges::count_if(sockets, [](const RawSocket& s) { return s.connected(); }));
}

std::expected<void, HarnessError>
RawSocket::wait_until_read(std::chrono::milliseconds timeout) const {
  return test_support::wait_until_peer_read_all(fd_.get(), timeout);
}

std::string ws_upgrade_request(std::string_view extra_headers) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         std::string(extra_headers) + "\r\n";
}

} // namespace soak
