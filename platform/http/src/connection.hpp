#pragma once
// Serving one accepted connection: requests read with Beast, answered by the
// routed handler, under the server's timeouts.
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/http/routing.hpp"
#include "platform/http/server.hpp"
#include "roster.hpp"

namespace platform::http {

// What every worker shares, read-only: the routes, their handlers (by route
// index) and the settings.
struct Service {
  RouteTable routes;
  std::vector<std::shared_ptr<const Handler>> handlers;
  Settings settings;
};

inline constexpr const char* kLogTarget = "platform::http";

// Serves the connection's requests one after another until the peer closes
// it, it stays idle past the keep-alive time, a read or a write times out, a
// request cannot be read, an answer closes it, or the roster shuts it down
// to make room while it waits for a request. `place` is its place in the
// roster, left before the socket is closed.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              Roster::Place place, const Service& service);

} // namespace platform::http
