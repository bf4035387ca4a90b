#include "kiv_backend/connection.hpp"

#include <gtest/gtest.h>

#include "webgui_fixture.hpp"
#include "ws_test_client.hpp"

namespace {

using kiv_test::TestRecord;
using platform::testing::LogCapture;
using platform::testing::WsClient;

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

} // namespace
