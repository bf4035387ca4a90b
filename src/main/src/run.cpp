/*
 * Entry point of the host server. `run` sets up logging from the environment, parses the options,
 * and then either returns the parser's exit status or serves until serving fails.
 * `start_and_serve` builds the web GUI server over the initial store and registers the `set_chan`
 * callback. It then resolves the address to announce, starts the HTTP server and then the
 * websocket server, and either opens a browser or prints the page address. Before blocking in
 * `listen`, it starts detached serial and clock threads that share the server's store.
 */
#include "vemo_host_server/run.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "kiv_backend/webgui_server.hpp"
#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "vemo_host_server/announced_address.hpp"
#include "vemo_host_server/browser_opener.hpp"
#include "vemo_host_server/detached_thread.hpp"
#include "vemo_host_server/serial_loop.hpp"
#include "vemo_host_server/set_chan.hpp"
#include "vemo_host_server/tick_thread.hpp"

namespace vemo_host_server {

std::expected<std::variant<std::monostate, int>, Error> run(int argc, const char* const* argv) {
  platform::log::init_from_env();
  auto parsed = parse_options(argc, argv);
  // `parse_options` yields either an exit status or `Options`. An int means nothing is served, and
  // that value becomes the program's status.
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  if (auto served = start_and_serve(std::get<Options>(parsed)); !served) {
    return std::unexpected(std::move(served.error()));
  }
  return std::monostate{};
}

std::expected<void, Error> start_and_serve(const Options& options) {
  auto server = kiv_backend::WebguiServer<StoreType>::create(StoreType::initial(options.device));
  if (auto added = server.add_callback("set_chan", set_chan); !added) {
    return std::unexpected(Error::wrap(ErrorKind::WebguiError, std::move(added.error())));
  }

  auto announced = get_specified_addr(options.http_server_addr);
  if (!announced) {
    return std::unexpected(std::move(announced.error()));
  }
  const auto ws_address = server.start_http_server(*announced);
  if (!ws_address) {
    end_without_thread(ws_address.error().display());
  }
  auto ws_server = server.make_ws_server();
  if (!ws_server) {
    return std::unexpected(Error::wrap(ErrorKind::WebguiError, std::move(ws_server.error())));
  }

  const std::string page_address = "http://" + announced->to_string() + "/";
  if (options.no_browser) {
    std::fputs(("listening at " + page_address + "\n").c_str(), stdout);
    std::fflush(stdout);
  } else {
    // The browser opener starts only after the HTTP server above has been started, and after a
    // further 100 ms pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    spawn_detached(browser_opener_thread, page_address, std::string("xdg-open"));
  }
  // Both threads loop forever on the shared store. `listen` below blocks this thread, so they have
  // to run detached.
  spawn_detached(serial_supervisor_thread, options.device, server.store());
  spawn_detached(tick_thread, server.store());
  platform::log::info(kLogTarget, "listening for websocket at " + ws_address->to_string());

  // This call returns only when the websocket server stops. Its failure becomes a `WsError`.
  if (auto served = ws_server->listen(*ws_address); !served) {
    return std::unexpected(Error::wrap(ErrorKind::WsError, std::move(served.error())));
  }
  return {};
}

} // namespace vemo_host_server
