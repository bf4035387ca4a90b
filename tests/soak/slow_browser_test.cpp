// One browser stops reading while the others go on.
#include <vector>

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "raw_socket.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

// Growth of resident memory during the commands (measured against the start,
// as sanitizer builds begin far higher): generous, yet below what a backlog
// kept whole for a browser that never reads would take in the long form.
constexpr std::size_t kGrowthLimitKib = 128 * 1024;

TEST(SlowBrowser, TheOthersAreServedAndMemoryStaysBounded) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();

  // Completes its handshake, then never reads again.
  RawSocket stalled(run->ws_port(), 4096);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send(ws_upgrade_request()));
  ASSERT_NE(stalled.read_some(12, 5000ms).find("101"), std::string::npos);

  std::vector<FollowingBrowser> browsers;
  for (std::size_t i = 0; i < 99; ++i) {
    auto browser = FollowingBrowser::join(run->ws_port(), 0);
    ASSERT_TRUE(browser) << "browser " << i << ": " << browser.error();
    browsers.push_back(std::move(*browser));
  }

  const std::size_t resident_before = resident_kib(run->program().pid());
  const int rounds = static_cast<int>(scaled(100, 3000));
  for (int round = 0; round < rounds; ++round) {
    auto& sender = browsers[static_cast<std::size_t>(round) % browsers.size()];
    auto sent = sender.client().send_text(set_chan(kFirstIntensity + round), 5000ms);
    ASSERT_TRUE(sent) << sent.error();
    auto own = sender.follow_to(round, 5000ms);
    ASSERT_TRUE(own) << own.error();
    if (round % 10 == 9 || round == rounds - 1) {
      for (std::size_t i = 0; i < browsers.size(); ++i) {
        auto followed = browsers[i].follow_to(round, 5000ms);
        ASSERT_TRUE(followed) << "browser " << i << ": " << followed.error();
      }
    }
    auto frame = run->device().next_frame(5000ms);
    ASSERT_TRUE(frame) << frame.error();
  }
  EXPECT_LT(resident_kib(run->program().pid()), resident_before + kGrowthLimitKib);
}

} // namespace
} // namespace soak
