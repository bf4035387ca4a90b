// The device vanishing and coming back, again and again.
#include <gtest/gtest.h>

#include "soak_program.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

TEST(DeviceReturn, EachReturnIsSeenAndNothingIsLeftBehind) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  auto browser = WsClient::connect(run->ws_port(), 10000ms);
  ASSERT_TRUE(browser) << browser.error();
  const auto connected = state_named("CorrectDeviceConnected");
  const auto no_device = state_named("NoDevice");
  ASSERT_TRUE(record_until(*browser, connected, 10000ms));
  // Counted only once the device is connected, so the counts describe the same resting state that
  // each pass of the loop must return to.
  const std::size_t fds_before = open_fds(pid);
  const std::size_t threads_before = thread_count(pid);

  const std::size_t returns = scaled(5, 50);
  // Each pass waits for the browser to be told of both the vanishing and the return, so a skipped
  // state fails that pass and reports its index.
  for (std::size_t i = 0; i < returns; ++i) {
    ASSERT_TRUE(run->device().vanish());
    auto gone = record_until(*browser, no_device, 5000ms);
    ASSERT_TRUE(gone) << "return " << i << ": " << gone.error();
    ASSERT_TRUE(run->device().come_back());
    auto back = record_until(*browser, connected, 3000ms);
    ASSERT_TRUE(back) << "return " << i << ": " << back.error();
  }
  const auto fds = [&] { return open_fds(pid); };
  const auto threads = [&] { return thread_count(pid); };
  // After the last return the counts may take a moment to fall back, so each is polled for up to 3
  // s before being compared; a descriptor mismatch prints their targets.
  EXPECT_EQ(settle_to(fds_before, fds, 3000ms), fds_before) << fd_targets(pid);
  EXPECT_EQ(settle_to(threads_before, threads, 3000ms), threads_before);
}

} // namespace
} // namespace soak
