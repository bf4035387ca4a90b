#pragma once
// Which WebSocket upgrade requests come from the page this library serves:
// a web page of another site, open in a browser on the network, must not read
// the record or send commands. Tools that are not browsers send no Origin.
#include <functional>
#include <string_view>
#include <vector>

#include "platform/name_lookup.hpp"
#include "platform/socket_addr.hpp"
#include "platform/ws_server.hpp"

namespace kiv_backend {

// The IPv4 addresses a host name stands for.
using NameLookup = std::function<std::vector<platform::Ipv4Address>(std::string_view name)>;

// True for a request without an Origin header, and for one whose origin is
// the page's own: scheme http, the port of `page` (the HTTP address), and as
// host the IP of `page`, the host of the request's Host header, a loopback
// address (or localhost), or a name that `lookup` gives the IP of `page` for.
bool is_page_request(const platform::ws::UpgradeRequest& request, platform::SocketAddrV4 page,
                     const NameLookup& lookup);

// The WebSocket server's check for the page served at `page`: names are
// looked up with a short bounded wait, and every refused origin is logged at
// error level.
platform::ws::RequestCheck page_request_check(platform::SocketAddrV4 page);

} // namespace kiv_backend
