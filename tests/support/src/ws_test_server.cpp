#include "test_support/ws_test_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log/log.hpp"

namespace platform::testing {

WsServerThread::WsServerThread(ws::Server server) : server_(std::move(server)) {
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
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

LogCapture::LogCapture() {
  log::set_sink([this](std::string_view line) {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  });
}

LogCapture::~LogCapture() {
  log::set_sink({});
}

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::lines_with(std::string_view part) const {
  std::vector<std::string> found;
  for (auto& line : lines()) {
    if (line.find(part) != std::string::npos) {
      found.push_back(std::move(line));
    }
  }
  return found;
}

bool LogCapture::wait_for(std::string_view part, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  });
}

} // namespace platform::testing
