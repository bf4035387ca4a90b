#pragma once
// A WebguiServer of the test record with its WebSocket server running on a
// thread of its own on loopback, and the helpers the tests share.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "kiv_backend/webgui_server.hpp"
#include "test_record.hpp"
#include "test_support/ws_client.hpp"
#include "test_support/ws_test_server.hpp"

namespace kiv_test {

using Server = kiv_backend::WebguiServer<TestRecord>;
using Store = kiv_backend::TrackedStore<TestRecord>;

class WebguiFixture : public testing::Test {
protected:
  // An address that is never this machine's: the HTTP thread fails to bind
  // it (one line on standard error) and ends, so no test leaves it running.
  static constexpr platform::SocketAddrV4 kNowhere{{192, 0, 2, 1}, 3410};

  explicit WebguiFixture(TestRecord initial = {}) : server_(Server::create(std::move(initial))) {}

  // Registers `callbacks`, starts the servers and connects nothing yet.
  void start(std::vector<std::pair<std::string, kiv_backend::CallbackFn<TestRecord>>> callbacks,
             platform::ws::Settings settings = {}) {
    for (auto& [name, callback] : callbacks) {
      ASSERT_TRUE(server_.add_callback(name, std::move(callback)));
    }
    ASSERT_TRUE(server_.start_http_server(kNowhere));
    auto ws = server_.make_ws_server(settings);
    ASSERT_TRUE(ws) << ws.error().display();
    thread_.emplace(std::move(*ws));
  }

  std::uint16_t port() const { return thread_->port(); }

  // A client whose handshake is done.
  std::unique_ptr<test_support::WsClient> connect() {
    auto client = std::make_unique<test_support::WsClient>(port());
    EXPECT_TRUE(client->handshake());
    return client;
  }

  // One modification from the test's thread.
  void modify(const std::function<void(TestRecord&)>& write) {
    auto locked = server_.store()->lock();
    ASSERT_TRUE(locked);
    auto guard = kiv_backend::begin_modify(**locked);
    write(guard.value());
    kiv_backend::finish_modify(std::move(guard));
  }

  std::size_t listener_count() {
    auto locked = server_.store()->lock();
    return locked ? (*locked)->listeners.size() : 0;
  }

  // Waits (bounded) for the store to hold `count` listeners.
  bool wait_for_listeners(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (listener_count() == count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static std::string push_of(const TestRecord& record) {
    auto message = kiv_backend::serialize_store_message(record);
    if (message) {
      return *message;
    }
    // Built by appending: g++ 12 at -O3 reports a false -Wrestrict for
    // "literal" + std::string.
    std::string failed = "<";
    failed += message.error().display();
    failed += '>';
    return failed;
  }

  Server server_;
  // Destroyed before the server object, to which its handlers refer.
  std::optional<test_support::WsServerThread> thread_;
};

} // namespace kiv_test
