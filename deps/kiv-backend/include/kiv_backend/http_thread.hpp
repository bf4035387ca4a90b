#pragma once
// The page's HTTP server and the thread it runs on: StaticFileHandler at "/"
// and ConfigScriptHandler at "/js/webgui-cfg.js".
#include <expected>
#include <string>

#include "platform/embedded_files.hpp"
#include "platform/error.hpp"
#include "platform/http_server.hpp"
#include "platform/socket_addr.hpp"

namespace kiv_backend {

// The server with both routes mounted, listening on exactly `address`, not
// yet running. `files` must outlive it.
std::expected<platform::http::Server, platform::http::ServerError>
make_http_server(std::string prefix, const platform::EmbeddedFiles& files, std::string script,
                 platform::SocketAddrV4 address,
                 platform::http::Settings settings = platform::http::Settings::standard());

// The body of the HTTP thread: serves for the rest of the program. When the
// server cannot start (the port is in use, say) it writes one line naming the
// error to standard error and returns; nothing else stops.
void run_http_server(std::string prefix, const platform::EmbeddedFiles& files, std::string script,
                     platform::SocketAddrV4 address);

// Creates the HTTP thread running run_http_server, detached: nobody waits for
// it. Fails only when the thread cannot be created.
std::expected<void, platform::IoError> spawn_http_thread(std::string prefix,
                                                         const platform::EmbeddedFiles& files,
                                                         std::string script,
                                                         platform::SocketAddrV4 address);

} // namespace kiv_backend
