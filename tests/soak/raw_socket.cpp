/*
 * Opens bare non-blocking TCP connections to loopback for the soak tests, and builds crowds of
 * them. A RawSocket begins connecting in its constructor, waits with poll for up to a given time,
 * and records whether it connected; send and read_some poll before each system call so neither
 * blocks past its bound. crowd opens connections one after another until one fails. crowd_as_taken
 * begins them without waiting, paced by the listener's backlog as read from the kernel's TCP
 * table, and settles the pending connects in one shared poll loop.
 */
#include "raw_socket.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace soak {
namespace {

// Once poll has seen a connect begun without waiting end (`events` being
// what it saw): whether it succeeded.
bool connect_succeeded(int fd, short events) {
  int error = 0;
  socklen_t length = sizeof error;
  // A hang-up or error seen by poll means failure at once; otherwise SO_ERROR holds the outcome of
  // the non-blocking connect, which is 0 on success.
  return (events & (POLLERR | POLLHUP)) == 0 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

std::size_t accept_queue(std::uint16_t port) {
  const auto sockets = test_support::tcp_sockets();
  if (sockets) {
    for (const auto& socket : *sockets) {
      // For a listening socket the table's receive queue is the number of connections waiting to
      // be accepted.
      if (socket.state == TCP_LISTEN && socket.local_port == port) {
        return socket.receive_queue;
      }
    }
  }
  return 0;
}

RawSocket::RawSocket(std::uint16_t port, int receive_buffer)
    : RawSocket(port, receive_buffer, std::chrono::milliseconds(5000)) {}

// The socket is non-blocking, so connect returns at once. A wait of 0, as crowd_as_taken passes,
// makes poll return at once too and leaves the connect pending for the caller.
RawSocket::RawSocket(std::uint16_t port, int receive_buffer, std::chrono::milliseconds wait)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  if (!fd_.valid()) {
    return;
  }
  // The buffer size must be set before connect, because the receive window is offered during the
  // handshake.
  if (receive_buffer > 0) {
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback connect may finish at once; otherwise it is in progress, and poll waits for the
  // socket to become writable.
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected_ = true;
    return;
  }
  pollfd ready{fd_.get(), POLLOUT, 0};
  connected_ = ::poll(&ready, 1, static_cast<int>(wait.count())) == 1 &&
               connect_succeeded(fd_.get(), ready.revents);
}

// Polls for up to 1 s for room before each send and sends what fits, so a peer that stops reading
// ends this with false instead of blocking. MSG_NOSIGNAL turns a closed peer into an error rather
// than SIGPIPE.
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
  // The deadline is fixed once and the time left is worked out again on each pass, so many short
  // reads cannot stretch the total wait.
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
    // Never asks for more than is still wanted; for example, with 100 wanted and 60 already read,
    // at most 40 are asked for.
    const ssize_t count = ::recv(fd_.get(), chunk, std::min(sizeof chunk, bytes - got.size()), 0);
    // 0 means the peer closed in order and a negative count means an error. Both mark the peer as
    // closed, so later calls return at once.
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
  // The loop stops only after the first failed socket has been appended, so that socket stays in
  // the result; connected() counts only the good ones.
  while (sockets.size() < count && (sockets.empty() || sockets.back().connected())) {
    sockets.emplace_back(port);
  }
  return sockets;
}

std::vector<RawSocket> crowd_as_taken(std::uint16_t port, std::size_t count,
                                      std::string_view first_bytes, int receive_buffer,
                                      std::size_t most_queued, std::chrono::milliseconds timeout) {
  constexpr std::chrono::milliseconds kLook{10};
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::vector<RawSocket> sockets;
  sockets.reserve(count);
  std::vector<pollfd> pending;
  std::vector<std::size_t> indices; // of the pending sockets
  // Runs until every socket has been begun and none is pending, or until the time-out. A socket
  // still pending then keeps connected_ false.
  while ((sockets.size() < count || !pending.empty()) && std::chrono::steady_clock::now() < until) {
    // Begins only as many connects as the backlog has room for below most_queued; for example,
    // with 3 queued and most_queued 8, up to 5 begin on this pass.
    for (std::size_t queued = accept_queue(port); queued < most_queued && sockets.size() < count;
         ++queued) {
      // A socket whose descriptor could not be made is neither connected nor pending, so it stays
      // unconnected.
      RawSocket& socket = sockets.emplace_back(RawSocket(port, receive_buffer, {}));
      if (socket.connected_) {
        socket.send(first_bytes);
      } else if (socket.fd_.valid()) {
        // pending and indices grow in step: pending[p] is the poll entry of sockets[indices[p]].
        pending.push_back({socket.fd_.get(), POLLOUT, 0});
        indices.push_back(sockets.size() - 1);
      }
    }
    // With nothing pending, poll just sleeps for kLook, which paces the backlog checks. A time-out
    // or an error goes on to the next pass.
    if (::poll(pending.data(), pending.size(), static_cast<int>(kLook.count())) <= 0) {
      continue;
    }
    // Compacts in place: entries with no events move down to kept, and those with events are
    // settled, connected or not, and dropped.
    std::size_t kept = 0;
    for (std::size_t p = 0; p < pending.size(); ++p) {
      if (pending[p].revents == 0) {
        pending[kept] = pending[p];
        indices[kept++] = indices[p];
        continue;
      }
      RawSocket& socket = sockets[indices[p]];
      socket.connected_ = connect_succeeded(socket.fd_.get(), pending[p].revents);
      if (socket.connected_) {
        socket.send(first_bytes);
      }
    }
    pending.resize(kept);
    indices.resize(kept);
  }
  return sockets;
}

std::size_t connected(const std::vector<RawSocket>& sockets) {
  return static_cast<std::size_t>(
      std::ranges::count_if(sockets, [](const RawSocket& s) { return s.connected(); }));
}

bool allow_descriptors(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted) {
    return false;
  }
  // Only raises the soft limit, never lowers it, and leaves the hard limit unchanged.
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, wanted);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::expected<void, HarnessError>
RawSocket::wait_until_read(std::chrono::milliseconds timeout) const {
  return test_support::wait_until_peer_read_all(fd_.get(), timeout);
}

std::string ws_upgrade_request(std::string_view extra_headers) {
  // The headers end with the empty line, so the request is complete and frames can follow it
  // directly.
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         std::string(extra_headers) + "\r\n";
}

} // namespace soak
