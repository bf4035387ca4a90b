#pragma once
// Starting the page's HTTP server: the WebSocket address that goes with the
// HTTP address, and the configuration script that tells the page both.
#include <expected>
#include <string>

#include "platform/error.hpp"
#include "platform/socket_addr.hpp"

namespace kiv_backend {

// The same IP address with the port plus one, in 16 bits (65535 gives 0).
platform::SocketAddrV4 websocket_address(platform::SocketAddrV4 http_address);

// The script that defines `webgui_config` with `http_addr` and `ws_addr`,
// four lines without a final line feed.
std::string configuration_script(platform::SocketAddrV4 http_address,
                                 platform::SocketAddrV4 ws_address);

// Starts the detached HTTP thread on exactly `http_address`, serving the page
// files and the configuration script, and returns the WebSocket address.
// Fails only when the thread cannot be created.
std::expected<platform::SocketAddrV4, platform::IoError>
start_page_http_thread(platform::SocketAddrV4 http_address);

} // namespace kiv_backend
