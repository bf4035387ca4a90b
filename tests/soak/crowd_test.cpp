// A hundred browsers at once while others come and go and commands arrive.
#include <vector>

#include <gtest/gtest.h>

#include "browsers.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxBrowsers = 100;

// Waits until the device is connected, so that later counts see its descriptor.
void wait_until_device_connected(std::uint16_t port) {
  auto probe = WsClient::connect(port, 10000ms);
  ASSERT_TRUE(probe) << probe.error();
  auto connected = record_until(*probe, state_named("CorrectDeviceConnected"), 10000ms);
  ASSERT_TRUE(connected) << connected.error();
}

// One command, sent by `sender`, reaches every browser and the device.
void run_round(RunningProgram& run, std::vector<FollowingBrowser>& browsers, std::size_t sender,
               int round) {
  auto sent = browsers[sender].client().send_text(set_chan(kFirstIntensity + round), 5000ms);
  ASSERT_TRUE(sent) << sent.error();
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    auto followed = browsers[i].follow_to(round, 10000ms);
    ASSERT_TRUE(followed) << "browser " << i << ": " << followed.error();
  }
  auto frame = run.device().next_frame(10000ms);
  ASSERT_TRUE(frame) << frame.error();
}

TEST(Crowd, EveryBrowserSeesEveryChangeWhileOthersComeAndGo) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  wait_until_device_connected(run->ws_port());
  auto rest = wait_until_at_rest(pid, 10000ms); // the probe's connection closed on its side too
  ASSERT_TRUE(rest) << rest.error();
  const std::size_t fds_before = open_fds(pid);

  std::vector<FollowingBrowser> browsers;
  for (std::size_t i = 0; i < kMaxBrowsers; ++i) {
    auto browser = FollowingBrowser::join(run->ws_port(), 0);
    ASSERT_TRUE(browser) << "browser " << i << ": " << browser.error();
    browsers.push_back(std::move(*browser));
  }
  {
    auto extra = WsClient::connect(run->ws_port(), 2000ms);
    const bool served = extra && extra->read_json(2000ms).has_value();
    EXPECT_FALSE(served) << "a connection beyond the limit was served";
  }

  const int rounds = static_cast<int>(scaled(30, 300));
  for (int round = 0; round < rounds; ++round) {
    run_round(*run, browsers, static_cast<std::size_t>(round * 13) % kMaxBrowsers, round);
    if (HasFatalFailure()) {
      return;
    }
    // One browser leaves (with the closing handshake or by dropping its
    // connection) and a new one takes its place for the next round.
    const std::size_t leaving = static_cast<std::size_t>(round * 7 + 3) % kMaxBrowsers;
    if (round % 2 == 0) {
      ASSERT_TRUE(browsers[leaving].client().close(2000ms));
    }
    browsers.erase(browsers.begin() + static_cast<std::ptrdiff_t>(leaving));
    auto joined = FollowingBrowser::join(run->ws_port(), round + 1);
    ASSERT_TRUE(joined) << joined.error();
    browsers.push_back(std::move(*joined));
  }

  browsers.clear();
  EXPECT_EQ(settle_to(
                fds_before, [&] { return open_fds(pid); }, 5000ms),
            fds_before);
  auto fresh = FollowingBrowser::join(run->ws_port(), rounds);
  ASSERT_TRUE(fresh) << fresh.error();
  auto sent = fresh->client().send_text(set_chan(kFirstIntensity + rounds), 5000ms);
  ASSERT_TRUE(sent) << sent.error();
  auto followed = fresh->follow_to(rounds, 10000ms);
  EXPECT_TRUE(followed) << followed.error();
}

} // namespace
} // namespace soak
