#pragma once
// The WebSocket server run on a thread of its own for the life of a test.
#include <cstdint>
#include <thread>

#include "platform/ws/server.hpp"

namespace test_support {

// Runs the server, bound to 127.0.0.1 on a free port, on a thread of its own;
// stops it and waits when destroyed.
class WsServerThread {
public:
  explicit WsServerThread(platform::ws::Server server);
  ~WsServerThread();
  WsServerThread(const WsServerThread&) = delete;
  WsServerThread& operator=(const WsServerThread&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops the loop and waits for run() to return (the server itself stays).
  void stop();

private:
  platform::ws::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

} // namespace test_support
