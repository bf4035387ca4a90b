#pragma once
// Taking connections off the HTTP server's listening socket: each becomes a
// coroutine of its own on the shared event loop, so a connection that waits
// for its peer holds no thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "connection.hpp"
#include "roster.hpp"

namespace platform::http {

// Accepts connections (close-on-exec, like every descriptor of the server)
// until the listener is closed, and serves each on a strand of its own. Each
// takes a place in `roster`; at its bound the loop holds the connection it
// has taken and waits on `room` (until the roster's wake cancels the wait,
// or until a connection may be cut) as long as the roster finds no room.
// Runs on the strand of `room`. An exception that escapes a connection's
// service ends the event loop on the thread that ran it, which the supervisor
// sees as a failed worker.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& listener,
                                                const Service& service, Roster& roster,
                                                boost::asio::steady_timer& room);

} // namespace platform::http
