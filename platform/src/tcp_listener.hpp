#pragma once
// The listening socket of a TCP server, as the HTTP and the WebSocket server
// open it: bound to exactly one address, with address reuse on.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/socket_addr.hpp"

namespace platform {

// The step that failed, as "cannot bind the HTTP server to 127.0.0.1:3410",
// and the system's code for it.
struct ListenFailure {
  std::string action;
  boost::system::error_code code;
};

// Opens `listener`, sets address reuse, binds it to `address` and starts it
// listening with `backlog`; the port actually bound. `server` names the server
// in the failure's text ("HTTP server"). A failure leaves the listener closed.
std::expected<std::uint16_t, ListenFailure> open_listener(boost::asio::ip::tcp::acceptor& listener,
                                                          SocketAddrV4 address, int backlog,
                                                          std::string_view server);

} // namespace platform
