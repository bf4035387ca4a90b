/*
 * Reads /proc/net/tcp into TcpSocket records and uses them to see what a server has not read yet.
 * tcp_sockets parses each line after the heading with parse_line and parse_endpoint.
 * unread_on_port sums the receive queues of established sockets on one local port.
 * wait_until_peer_read_all joins fd's own send queue, asked for with the SIOCOUTQ ioctl, with the
 * receive queue of the peer's socket found in the table, and looks again every 10 ms until both
 * are zero or the time-out passes.
 */
#include "test_support/tcp_table.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// One "ADDRESS:PORT" field: the address as the kernel prints the raw 32-bit
// value, the port as a number, both in hex.
bool parse_endpoint(const std::string& field, std::uint32_t& address, std::uint16_t& port) {
  const auto colon = field.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  // Parsing the hex text gives the same bits the kernel printed, so the result compares directly
  // with sockaddr_in's s_addr; a port field of "1F90" gives 8080.
  address = static_cast<std::uint32_t>(std::stoul(field.substr(0, colon), nullptr, 16));
  port = static_cast<std::uint16_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
  return true;
}

// A line of /proc/net/tcp: "sl local remote st tx_queue:rx_queue tr:when
// retrnsmt uid timeout inode ...".
bool parse_line(const std::string& line, TcpSocket& socket) {
  std::istringstream fields(line);
  std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
  // Fields are read as words, and only the ones used are parsed further; the inode is read
  // straight into the record as a decimal number.
  if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> socket.inode)) {
    return false;
  }
  // The queues field is "tx:rx", both in hex: "00000000:0000001A" gives a send queue of 0 and a
  // receive queue of 26.
  const auto colon = queues.find(':');
  if (colon == std::string::npos ||
      !parse_endpoint(local, socket.local_address, socket.local_port) ||
      !parse_endpoint(remote, socket.remote_address, socket.remote_port)) {
    return false;
  }
  // The state is hex as well: "01" is TCP_ESTABLISHED and "0A" is TCP_LISTEN.
  socket.state = static_cast<int>(std::stoul(state, nullptr, 16));
  socket.send_queue = std::stoul(queues.substr(0, colon), nullptr, 16);
  socket.receive_queue = std::stoul(queues.substr(colon + 1), nullptr, 16);
  return true;
}

// A failing call leaves the returned address zero-filled.
sockaddr_in endpoint_of(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (peer) {
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
  } else {
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  }
  return address;
}

} // namespace

std::expected<std::vector<TcpSocket>, HarnessError> tcp_sockets() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // An unreadable or empty file fails here.
  if (!std::getline(table, line)) { // the heading
    return std::unexpected(HarnessError("cannot read /proc/net/tcp"));
  }
  std::vector<TcpSocket> sockets;
  while (std::getline(table, line)) {
    TcpSocket socket{};
    if (!parse_line(line, socket)) {
      // One line that cannot be parsed fails the whole read.
      return std::unexpected(HarnessError("a line of /proc/net/tcp not understood: " + line));
    }
    sockets.push_back(socket);
  }
  return sockets;
}

std::expected<std::size_t, HarnessError> unread_on_port(std::uint16_t port) {
  auto sockets = tcp_sockets();
  if (!sockets) {
    return std::unexpected(sockets.error());
  }
  std::size_t unread = 0;
  for (const TcpSocket& socket : *sockets) {
    // Only established sockets count, so a listener on the port, whose receive queue holds
    // connections not yet accepted, is left out.
    if (socket.state == TCP_ESTABLISHED && socket.local_port == port) {
      unread += socket.receive_queue;
    }
  }
  return unread;
}

std::expected<void, HarnessError> wait_until_peer_read_all(int fd,
                                                           std::chrono::milliseconds timeout) {
  // Both endpoints are taken once; the pair identifies the connection for every look at the table.
  const sockaddr_in ours = endpoint_of(fd, false);
  const sockaddr_in theirs = endpoint_of(fd, true);
  const auto until = Clock::now() + timeout;
  std::string seen = "no socket of the peer";
  while (true) {
    int unsent = 0;
    // SIOCOUTQ gives the bytes in fd's send queue that the peer's kernel has not yet acknowledged.
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0) {
      return std::unexpected(HarnessError("cannot ask a socket for its send queue"));
    }
    auto sockets = tcp_sockets();
    if (!sockets) {
      return std::unexpected(sockets.error());
    }
    for (const TcpSocket& socket : *sockets) {
      // The peer's socket is the one whose local end is fd's remote end and whose remote end is
      // fd's local end; ports are compared after ntohs, since the table holds them as plain
      // numbers.
      if (socket.local_address == theirs.sin_addr.s_addr &&
          socket.local_port == ntohs(theirs.sin_port) &&
          socket.remote_address == ours.sin_addr.s_addr &&
          socket.remote_port == ntohs(ours.sin_port)) {
        if (unsent == 0 && socket.receive_queue == 0) {
          return {};
        }
        // Keeps the state from the last look for the error message; it stays "no socket of the
        // peer" when no row matches.
        seen = std::to_string(unsent) + " bytes not yet taken by the peer's side, " +
               std::to_string(socket.receive_queue) + " there not yet read";
      }
    }
    if (Clock::now() >= until) {
      return std::unexpected(HarnessError("the peer had not read everything after " +
                                          std::to_string(timeout.count()) + " ms: " + seen));
    }
    // The deadline is checked only after a full look, so one look is made even with a zero
    // time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace test_support
