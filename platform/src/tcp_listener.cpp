/*
 * Opens a TCP listener one step at a time, and on the first error closes it and reports which step
 * failed.
 */
#include "tcp_listener.hpp"

namespace platform {

std::expected<std::uint16_t, ListenFailure> open_listener(boost::asio::ip::tcp::acceptor& listener,
                                                          SocketAddrV4 address, int backlog,
                                                          std::string_view server) {
  namespace asio = boost::asio;
  const std::string where = address.to_string();
  boost::system::error_code code;
  // Joins action, server, preposition and address, as "cannot bind the " + server + " to " +
  // address. `code` is captured by reference, so it holds the error of the step that just failed.
  const auto failed = [&](std::string_view action, std::string_view preposition) {
    boost::system::error_code ignored;
    listener.close(ignored);
    return std::unexpected(
        ListenFailure{std::string(action).append(server).append(preposition).append(where), code});
  };
  listener.open(asio::ip::tcp::v4(), code);
  if (code) {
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
  const auto local = listener.local_endpoint(code);
  if (code) {
    return failed("cannot read the address of the ", " at ");
  }
  // Reads back the bound port, which differs from the requested one when port 0 let the system
  // choose.
  return local.port();
}

} // namespace platform
