#pragma once
// How the WebSocket server turns library error codes into its error, and how
// it reports a connection's errors.
#include <string_view>

#include <boost/system/error_code.hpp>

#include "platform/ws/error.hpp"

namespace platform::ws {

// A system error code becomes an Io error (the cause carrying the error
// number); any other code (end of stream, the WebSocket protocol's own) a
// Protocol error. `action` says what failed.
WsError error_from_code(std::string_view action, const boost::system::error_code& code);

// The error event: a connection reset by the peer is ignored; anything else
// is logged at error level under the server's target with its debug text,
// or, when that level is dropped for the target, printed on standard output
// as "Encountered an error: " with its display text, then the line
// "Enable a logger to see more information.".
void report_error(const WsError& error);

} // namespace platform::ws
