#include "kiv_backend/connection.hpp"

#include <chrono>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "test_support/ws_client.hpp"
#include "test_support/ws_test_server.hpp"
#include "webgui_fixture.hpp"

namespace {

using kiv_backend::CallbackFailed;
using kiv_backend::ConnectionId;
using kiv_test::Store;
using kiv_test::TestRecord;
using test_support::LogCapture;
using test_support::WsClient;

class Push : public kiv_test::WebguiFixture {
protected:
  Push() : WebguiFixture(TestRecord{0.0, "start", {}}) {}
};

TEST_F(Push, TheFirstMessageIsTheRecordAsItWasWhenTheConnectionWasAdmitted) {
  start({});
  modify([](TestRecord& r) { r.text = "before accept"; });
  WsClient client(port());
  ASSERT_TRUE(client.tcp_connected());
  // Accepted, but its upgrade request not yet read: no listener yet.
  EXPECT_EQ(listener_count(), 0u);
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(wait_for_listeners(1));
  modify([](TestRecord& r) { r.number = 1.0; });
  EXPECT_EQ(client.read_payload(), push_of({0.0, "before accept", {}}));
  EXPECT_EQ(client.read_payload(), push_of({1.0, "before accept", {}}));
}

TEST_F(Push, EveryChangeReachesEveryConnectionOnceAndInOrder) {
  start({});
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(connect());
    ASSERT_EQ(clients.back()->read_payload(), push_of({0.0, "start", {}}));
  }
  for (int step = 1; step <= 4; ++step) {
    modify([step](TestRecord& r) { r.list.push_back(static_cast<std::uint64_t>(step)); });
    modify([](TestRecord&) {}); // no change: nothing is sent
  }
  for (auto& client : clients) {
    TestRecord expected{0.0, "start", {}};
    for (std::uint64_t step = 1; step <= 4; ++step) {
      expected.list.push_back(step);
      EXPECT_EQ(client->read_payload(), push_of(expected));
    }
  }
}

TEST_F(Push, AClosedConnectionsListenerIsGoneAndTheOthersGoOn) {
  start({});
  auto leaving = connect();
  auto staying = connect();
  ASSERT_TRUE(wait_for_listeners(2));
  leaving->close();
  ASSERT_TRUE(wait_for_listeners(1));
  modify([](TestRecord& r) { r.text = "after"; });
  EXPECT_EQ(staying->read_payload(), push_of({0.0, "start", {}}));
  EXPECT_EQ(staying->read_payload(), push_of({0.0, "after", {}}));
}

TEST_F(Push, AHundredAndFirstConnectionGetsNoListenerAndNoMessage) {
  start({});
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(clients.back()->open()) << "connection " << i;
  }
  WsClient refused(port());
  EXPECT_FALSE(refused.handshake());
  EXPECT_EQ(listener_count(), 100u);
}

TEST_F(Push, WhenQueueingFailsEveryChangeIsLoggedOncePerConnection) {
  LogCapture log;
  start({});
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(wait_for_listeners(2));
  thread_->stop(); // the event loop has ended: nothing can be queued
  const std::string line = "ERROR:kiv_backend: error in WsHandlerTrackedNotifier::on_changed() "
                           "callback: Error(WsError(WsError { kind: Queue";
  modify([](TestRecord& r) { r.number = 1.0; });
  EXPECT_EQ(log.lines_with(line).size(), 2u);
  EXPECT_EQ(listener_count(), 2u);
  modify([](TestRecord& r) { r.number = 2.0; });
  EXPECT_EQ(log.lines_with(line).size(), 4u);
}

// Another thread (the clock, say) holds the store's lock through more pushes
// than the command queue holds, while the event loop wants the same lock for
// a command and for a new connection: the writer waits for room, the loop
// makes it instead of blocking, and nothing is lost.
TEST_F(Push, AWriterHoldingTheLockGetsRoomWhileTheLoopWaitsForTheLock) {
  LogCapture log;
  start({{"name",
          [](Store& store, const nlohmann::json& args,
             ConnectionId) -> std::expected<void, CallbackFailed> {
            auto guard = kiv_backend::begin_modify(store);
            guard.value().text = args.get<std::string>();
            kiv_backend::finish_modify(std::move(guard));
            return {};
          }}},
        // Room for four commands: each of the writer's changes needs two.
        {.max_connections = 4, .queue_per_connection = 1});
  auto first = connect();
  auto second = connect();
  ASSERT_EQ(first->read_payload(), push_of({0.0, "start", {}}));
  ASSERT_EQ(second->read_payload(), push_of({0.0, "start", {}}));
  ASSERT_TRUE(wait_for_listeners(2));

  constexpr int kChanges = 50;
  std::latch locked(1);
  std::latch go(1);
  auto writer = std::async(std::launch::async, [&] {
    auto guard = server_.store()->lock();
    locked.count_down();
    go.wait();
    for (int i = 1; i <= kChanges && guard; ++i) {
      auto modification = kiv_backend::begin_modify(**guard);
      modification.value().number = i;
      kiv_backend::finish_modify(std::move(modification));
    }
    return guard.has_value();
  });
  locked.wait();
  ASSERT_TRUE(first->send_text(R"([["name","commanded"]])"));
  WsClient joining(port());
  ASSERT_TRUE(joining.tcp_connected());
  // Once the loop has read the command, it goes for the lock and polls for
  // it while the writer starts; the outcome must not depend on this order,
  // but it is the order worth testing.
  auto read = first->wait_until_read(std::chrono::seconds(10));
  go.count_down();
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the writer never got room in the command queue";
  EXPECT_TRUE(writer.get());

  const TestRecord last{kChanges, "commanded", {}};
  for (auto* client : {first.get(), second.get()}) {
    for (int i = 1; i <= kChanges; ++i) {
      ASSERT_EQ(client->read_payload(), push_of({static_cast<double>(i), "start", {}}));
    }
    EXPECT_EQ(client->read_payload(), push_of(last));
  }
  // The joining connection is served: it starts from the record of its
  // acceptance, which the loop made after the writer (and perhaps after the command).
  ASSERT_TRUE(joining.handshake());
  const std::string initial = joining.read_payload();
  if (initial != push_of(last)) {
    EXPECT_EQ(initial, push_of({kChanges, "start", {}}));
    EXPECT_EQ(joining.read_payload(), push_of(last));
  }
  EXPECT_TRUE(log.lines_with("ERROR:").empty()) << log.lines().front();
}

} // namespace
