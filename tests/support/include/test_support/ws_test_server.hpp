#pragma once
// Test helpers for the WebSocket server: the server run on a thread of its
// own, and a capture of the log lines written meanwhile.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ws/server.hpp"

namespace platform::testing {

// Runs the server, bound to 127.0.0.1 on a free port, on a thread of its own;
// stops it and waits when destroyed.
class WsServerThread {
public:
  explicit WsServerThread(ws::Server server);
  ~WsServerThread();
  WsServerThread(const WsServerThread&) = delete;
  WsServerThread& operator=(const WsServerThread&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops the loop and waits for run() to return (the server itself stays).
  void stop();

private:
  ws::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Collects the log lines (those the filter lets through) while it lives.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines containing `part`.
  std::vector<std::string> lines_with(std::string_view part) const;
  // Waits (at most `limit`) until a line containing `part` has been written.
  bool wait_for(std::string_view part, std::chrono::seconds limit = std::chrono::seconds(10)) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

} // namespace platform::testing
