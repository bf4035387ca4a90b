#pragma once
// A test fixture running the program with the fake device and one connected browser.
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "host_under_test.hpp"
#include "ws_client.hpp"

namespace integration {

class HostTest : public ::testing::Test {
protected:
  // Starts the fake device and the program, and connects one browser.
  void start(HostOptions options = {}) {
    auto started = HostUnderTest::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    host_.emplace(std::move(*started));
    auto connected = host_->connect();
    ASSERT_TRUE(connected) << connected.error();
    client_.emplace(std::move(*connected));
  }
  HostUnderTest& host() { return *host_; }
  FakeDevice& device() { return host_->device(); }
  WsClient& client() { return *client_; }

  std::optional<HostUnderTest> host_;
  std::optional<WsClient> client_;
};

} // namespace integration
