#include "test_support/http_test_server.hpp"

namespace platform::testing {

ServerThread::ServerThread(http::Server server)
    : server_(std::move(server)), thread_([this] { (void)server_.run(); }) {}

ServerThread::~ServerThread() {
  server_.stop();
  thread_.join();
}

} // namespace platform::testing
