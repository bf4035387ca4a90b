#pragma once
// The listening socket of a TCP server, as the HTTP and the WebSocket server
// open it: bound to exactly one address, with address reuse on; and the
// connections taken from it. Both are close-on-exec from the moment they
// exist, so that a child process (the browser launcher) never inherits them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/net/socket_addr.hpp"

namespace platform {

// The step that failed, as "cannot bind the HTTP server to 127.0.0.1:3410",
// and the system's code for it.
struct ListenFailure {
  std::string action;
  boost::system::error_code code;
};

// Opens `listener` (close-on-exec, non-blocking), sets address reuse, binds it
// to `address` and starts it listening with `backlog`; the port actually
// bound. `server` names the server in the failure's text ("HTTP server"). A
// failure leaves the listener closed.
std::expected<std::uint16_t, ListenFailure> open_listener(boost::asio::ip::tcp::acceptor& listener,
                                                          SocketAddrV4 address, int backlog,
                                                          std::string_view server);

// Takes one waiting connection from `listener` (opened by open_listener),
// close-on-exec from the start, as a socket on `executor`. `would_block` when
// none is waiting, so that the caller waits for the listener to become
// readable and tries again; a connection that was aborted before it was taken
// counts the same.
std::expected<boost::asio::ip::tcp::socket, boost::system::error_code>
accept_connection(boost::asio::ip::tcp::acceptor& listener,
                  const boost::asio::any_io_executor& executor);

} // namespace platform
