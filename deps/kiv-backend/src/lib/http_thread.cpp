#include "kiv_backend/http_thread.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "kiv_backend/http_handlers.hpp"

namespace kiv_backend {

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
    if (auto ran = server->run(); !ran) {
      server = std::unexpected(std::move(ran.error()));
    }
  }
  if (!server) {
    std::fputs((server.error().display() + "\n").c_str(), stderr);
  }
}

std::expected<void, platform::IoError> spawn_http_thread(std::string prefix,
                                                         const platform::EmbeddedFiles& files,
                                                         std::string script,
                                                         platform::SocketAddrV4 address) {
  try {
    std::thread(run_http_server, std::move(prefix), std::cref(files), std::move(script), address)
        .detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(platform::IoError::from_errno(e.code().value()));
  }
}

} // namespace kiv_backend
