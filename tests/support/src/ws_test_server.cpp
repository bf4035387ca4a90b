/*
 * Runs a server on its own thread, bound to an ephemeral loopback port; the destructor stops it
 * and joins the thread.
 */
#include "test_support/ws_test_server.hpp"

#include <cstdio>
#include <cstdlib>

namespace test_support {

WsServerThread::WsServerThread(platform::ws::Server server) : server_(std::move(server)) {
  // Port 0 lets the system pick a free port, which local_address() then reports.
  if (auto bound = server_.bind({{127, 0, 0, 1}, 0}); !bound) {
    std::fputs(("cannot bind the test server: " + bound.error().display() + "\n").c_str(), stderr);
    std::abort();
  }
  port_ = server_.local_address().port;
  thread_ = std::thread([this] { (void)server_.run(); });
}

WsServerThread::~WsServerThread() {
  stop();
}

void WsServerThread::stop() {
  // The joinable check makes repeated stop() calls, including the one from the destructor,
  // harmless.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

} // namespace test_support
