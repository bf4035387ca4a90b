/*
 * Starts the server's run loop on a new thread at construction; destruction stops it and joins.
 */
#include "test_support/http_test_server.hpp"

namespace test_support {

ServerThread::ServerThread(platform::http::Server server)
    : server_(std::move(server)), thread_([this] { (void)server_.run(); }) {}

ServerThread::~ServerThread() {
  server_.stop();
  thread_.join();
}

} // namespace test_support
