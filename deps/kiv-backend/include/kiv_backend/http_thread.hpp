#pragma once
// The page's HTTP server and the thread it runs on: StaticFileHandler at "/"
// over the page's files, and ConfigScriptHandler at "/js/webgui-cfg.js" with
// the script that tells the page where both servers are.
#include <expected>
#include <string>

#include "platform/embed/embedded_files.hpp"
#include "platform/error/error.hpp"
#include "platform/http/server.hpp"
#include "platform/net/socket_addr.hpp"

namespace kiv_backend {

// The same IP address with the port plus one, in 16 bits (65535 gives 0):
// the page finds the WebSocket server next to the HTTP server.
platform::SocketAddrV4 websocket_address(platform::SocketAddrV4 http_address);

// Defines the page's `webgui_config`; built once, before the HTTP thread starts.
std::string configuration_script(platform::SocketAddrV4 http_address,
                                 platform::SocketAddrV4 ws_address);

// The HTTP server's standard settings, its connections bounded so that the
// descriptors left are enough for every WebSocket connection and for the
// program's own (listeners, event loops, the serial port, the launcher).
platform::http::Settings http_settings();

// The server with both routes mounted, listening on exactly `address`, not
// yet running. `files` must outlive it.
std::expected<platform::http::Server, platform::http::ServerError>
make_http_server(std::string prefix, const platform::EmbeddedFiles& files, std::string script,
                 platform::SocketAddrV4 address,
                 platform::http::Settings settings = http_settings());

// The body of the HTTP thread: serves for the rest of the program. When the
// server cannot start (the port is in use, say) it writes one line naming the
// error to standard error and returns; nothing else stops.
void run_http_server(std::string prefix, const platform::EmbeddedFiles& files, std::string script,
                     platform::SocketAddrV4 address);

// Starts the detached HTTP thread serving the page on exactly `http_address`
// (nobody waits for it) and returns the WebSocket address. Fails only when
// the thread cannot be created.
std::expected<platform::SocketAddrV4, platform::IoError>
start_http_thread(platform::SocketAddrV4 http_address);

} // namespace kiv_backend
