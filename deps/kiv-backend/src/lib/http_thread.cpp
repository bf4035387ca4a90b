/*
 * Starts the page's HTTP server on a detached thread. The WebSocket address and the configuration
 * script are derived from the HTTP address before the thread starts; the thread then binds the two
 * routes and runs the server. Binding happens on the new thread, so start_http_thread returns the
 * WebSocket address without knowing whether the bind succeeded. A bind or run failure is only
 * printed to standard error, and the thread then ends.
 */
#include "kiv_backend/http_thread.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "kiv_backend/http_handlers.hpp"
#include "kiv_backend/page_files.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

platform::SocketAddrV4 websocket_address(platform::SocketAddrV4 http_address) {
  platform::SocketAddrV4 ws_address = http_address;
  // The sum is an int cut to 16 bits: 8080 gives 8081, and 65535 gives 0.
  ws_address.port = static_cast<std::uint16_t>(http_address.port + 1);
  return ws_address;
}

std::string configuration_script(platform::SocketAddrV4 http_address,
                                 platform::SocketAddrV4 ws_address) {
  const std::string indent(15, ' ');
  // Produces "webgui_config = {", then the two address lines indented by 15 spaces, then "};"
  // indented by 13. Each address appears as its to_string gives it, and no line feed follows.
  return "webgui_config = {\n" + indent + "http_addr: 'http://" + http_address.to_string() +
         "',\n" + indent + "ws_addr: 'ws://" + ws_address.to_string() + "',\n" +
         std::string(13, ' ') + "};";
}

platform::http::Settings http_settings() {
  // Beside the WebSocket connections: fewer than 20 at rest (standard
  // streams, the two listeners, event loops and their timers), the serial
  // port, the launcher's pipes, a WebSocket connection taken only to be
  // refused, and room to spare.
  constexpr std::size_t kProgramDescriptors = 28;
  // The descriptor budget follows the WebSocket server's default connection limit, so raising that
  // limit raises this budget too.
  return platform::http::Settings::standard(platform::ws::Settings{}.max_connections +
                                            kProgramDescriptors);
}

std::expected<platform::http::Server, platform::http::ServerError>
make_http_server(std::string prefix, const platform::EmbeddedFiles& files, std::string script,
                 platform::SocketAddrV4 address, platform::http::Settings settings) {
  std::vector<platform::http::Route> routes;
  routes.push_back({"/", std::make_shared<StaticFileHandler>(std::move(prefix), files)});
  routes.push_back({"/js/webgui-cfg.js", std::make_shared<ConfigScriptHandler>(std::move(script))});
  return platform::http::Server::bind(address, std::move(routes), settings);
}

void run_http_server(std::string prefix, const platform::EmbeddedFiles& files, std::string script,
                     platform::SocketAddrV4 address) {
  auto server = make_http_server(std::move(prefix), files, std::move(script), address);
  if (server) {
    // A failure to run replaces the server in the same expected, so a bind failure and a run
    // failure reach the single print below.
    if (auto ran = server->run(); !ran) {
      server = std::unexpected(std::move(ran.error()));
    }
  }
  if (!server) {
    std::fputs((server.error().display() + "\n").c_str(), stderr);
  }
}

std::expected<platform::SocketAddrV4, platform::IoError>
start_http_thread(platform::SocketAddrV4 http_address) {
  const platform::SocketAddrV4 ws_address = websocket_address(http_address);
  try {
    std::thread(run_http_server, std::string(page_prefix), std::cref(page_files()),
                configuration_script(http_address, ws_address), http_address)
        .detach();
  } catch (const std::system_error& e) {
    // std::thread throws std::system_error when the thread cannot be started; that error's code
    // becomes the IoError.
    return std::unexpected(platform::IoError::from_errno(e.code().value()));
  }
  return ws_address;
}

} // namespace kiv_backend
