#pragma once
// Which WebSocket upgrade requests come from the page this library serves:
// a web page of another site, open in a browser on the network, must not read
// the record or send commands. Tools that are not browsers send no Origin.
#include "platform/net/socket_addr.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

// The WebSocket server's check for the page served at `page` (the HTTP
// address). It serves a request without an Origin header, and one whose
// origin is the page's own: scheme http, the port of `page`, and as host the
// IP of `page`, a loopback address, localhost, or this machine's own name
// (as gethostname gives it when the check is built, once at start-up), also
// followed by ".local"; hosts compare without case. Nothing is looked up and
// the Host header does not count. Every refused origin is logged at error
// level.
platform::ws::RequestCheck page_request_check(platform::SocketAddrV4 page);

} // namespace kiv_backend
