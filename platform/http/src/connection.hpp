#pragma once
// Serving one accepted connection: requests read with Beast, answered by the
// routed handler, under the server's timeouts.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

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

// An accepted connection's stream, whose executor is the connection's own
// strand, and its place in the roster. Held by its service; the roster's cut
// refers to it without holding it.
using Stream = boost::beast::tcp_stream;
struct Served {
  explicit Served(Stream::socket_type socket) : stream(std::move(socket)) {}
  Stream stream;
  // Set right after the connection has entered the roster.
  std::optional<Roster::Place> place;
};

// The cut the roster asks for to make room: it posts to the stream's strand,
// where the place settles it (a connection whose request waits in its socket
// declines) and the socket is shut down if it is cut and still open, which
// ends its wait for a request. It never touches a socket that its service has
// closed (as its time-out does), so never a descriptor number that another
// socket holds by then.
std::function<void()> cut_on_own_strand(const std::shared_ptr<Served>& served);

// Serves the connection's requests one after another until the peer closes
// it, it stays idle past the keep-alive time, a read or a write times out, a
// request cannot be read, an answer closes it, or the roster cuts it to make
// room while it waits for a request. A request's body is read and dropped
// (no handler reads one); one above a mebibyte is refused with 413.
boost::asio::awaitable<void> serve_connection(std::shared_ptr<Served> served,
                                              const Service& service);

} // namespace platform::http
