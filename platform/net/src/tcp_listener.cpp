/*
 * Opens listening sockets and accepts connections through raw system calls, so that both
 * descriptors carry close-on-exec from creation, then hands them to Asio objects. open_listener
 * walks open, address reuse, bind, listen and port read-back in that order, stopping at the first
 * failure with a message naming that step; accept_connection retries interrupted accepts and folds
 * the retry-later cases into would_block.
 */
#include "platform/net/tcp_listener.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::expected<std::uint16_t, ListenFailure> open_listener(boost::asio::ip::tcp::acceptor& listener,
                                                          SocketAddrV4 address, int backlog,
                                                          std::string_view server) {
  namespace asio = boost::asio;
  const std::string where = address.to_string();
  boost::system::error_code code;
  const auto failed = [&](std::string_view action, std::string_view preposition) {
    boost::system::error_code ignored;
    listener.close(ignored);
    return std::unexpected(
        ListenFailure{std::string(action).append(server).append(preposition).append(where), code});
  };
  // Asio's own open makes a descriptor that a child process would inherit.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    code.assign(errno, boost::system::system_category());
    return failed("cannot open a socket for the ", " at ");
  }
  listener.assign(asio::ip::tcp::v4(), fd, code);
  if (code) {
    ::close(fd);
    return failed("cannot open a socket for the ", " at ");
  }
  listener.set_option(asio::socket_base::reuse_address(true), code);
  if (code) {
    return failed("cannot set address reuse for the ", " at ");
  }
  listener.bind({asio::ip::address_v4(address.ip), address.port}, code);
  if (code) {
    return failed("cannot bind the ", " to ");
  }
  listener.listen(backlog, code);
  if (code) {
    return failed("cannot listen for the ", " at ");
  }
  // With port 0 the system picks a port; the bound one is read back from the socket.
  const auto local = listener.local_endpoint(code);
  if (code) {
    return failed("cannot read the address of the ", " at ");
  }
  return local.port();
}

std::expected<boost::asio::ip::tcp::socket, boost::system::error_code>
accept_connection(boost::asio::ip::tcp::acceptor& listener,
                  const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  int fd = -1;
  do {
    fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
      return std::unexpected(asio::error::would_block);
    }
    return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
  }
  asio::ip::tcp::socket socket(executor);
  boost::system::error_code code;
  socket.assign(asio::ip::tcp::v4(), fd, code);
  if (code) {
    ::close(fd);
    return std::unexpected(code);
  }
  return socket;
}

} // namespace platform
