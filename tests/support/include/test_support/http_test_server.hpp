#pragma once
// Test helpers for the HTTP server: the server run on a thread of its own for
// the life of a test, and the loopback address to bind it to.
#include <cstdint>
#include <thread>

#include "platform/http/server.hpp"

namespace test_support {

// Runs the server on a thread of its own; stops it and waits when destroyed.
class ServerThread {
public:
  explicit ServerThread(platform::http::Server server);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  std::uint16_t port() const { return server_.local_address().port; }

private:
  platform::http::Server server_;
  std::thread thread_;
};

// 127.0.0.1 with port 0 (the system picks a free one).
inline platform::SocketAddrV4 loopback_any_port() {
  return platform::SocketAddrV4{{127, 0, 0, 1}, 0};
}

} // namespace test_support
