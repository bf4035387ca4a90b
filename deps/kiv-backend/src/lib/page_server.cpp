/*
 * Derives the WebSocket address and the configuration script from the page's HTTP address, and
 * hands them to spawn_http_thread together with the page file prefix and the embedded files.
 */
#include "kiv_backend/page_server.hpp"

#include "kiv_backend/http_thread.hpp"
#include "platform/embedded_files.hpp"

namespace kiv_backend {

platform::SocketAddrV4 websocket_address(platform::SocketAddrV4 http_address) {
  platform::SocketAddrV4 ws_address = http_address;
  // The port wraps in 16 bits: 8080 gives 8081, and 65535 gives 0.
  ws_address.port = static_cast<std::uint16_t>(http_address.port + 1);
  return ws_address;
}

std::string configuration_script(platform::SocketAddrV4 http_address,
                                 platform::SocketAddrV4 ws_address) {
  const std::string indent(15, ' ');
  return "webgui_config = {\n" + indent + "http_addr: 'http://" + http_address.to_string() +
         "',\n" + indent + "ws_addr: 'ws://" + ws_address.to_string() + "',\n" +
         std::string(13, ' ') + "};";
}

std::expected<platform::SocketAddrV4, platform::IoError>
start_page_http_thread(platform::SocketAddrV4 http_address) {
  const platform::SocketAddrV4 ws_address = websocket_address(http_address);
  // The WebSocket address is returned only once the thread has been spawned; a spawn failure is
  // passed on unchanged.
  auto spawned = spawn_http_thread("./elm_frontend/dist/", platform::page_files(),
                                   configuration_script(http_address, ws_address), http_address);
  if (!spawned) {
    return std::unexpected(std::move(spawned.error()));
  }
  return ws_address;
}

} // namespace kiv_backend
