// HTTP under load while the pushes go on.
#include <chrono>

#include <gtest/gtest.h>

#include "soak_program.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

TEST(HttpLoad, NoRequestFailsAndPushesGoOn) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  auto browser = WsClient::connect(run->ws_port(), 10000ms);
  ASSERT_TRUE(browser) << browser.error();
  ASSERT_TRUE(browser->read_json(5000ms)); // the record at connection time

  const std::size_t seconds = scaled(4, 30);
  const std::string url = "http://127.0.0.1:" + std::to_string(run->http_port()) + "/";
  // wrk runs as a separate process with 2 threads and 16 connections for as many seconds as the
  // loop below reads pushes, with a 5 s time-out per request.
  auto wrk = integration::ChildProcess::spawn(
      {.program = "/usr/bin/wrk",
       .args = {"-t2", "-c16", "-d" + std::to_string(seconds) + "s", "--timeout", "5s", url}});
  ASSERT_TRUE(wrk) << wrk.error();

  // The clock pushes the record once a second, load or not.
  std::size_t pushes = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Each read must bring a push within 3 s, so a push held up by the load fails the test and
  // reports the count so far.
  while (std::chrono::steady_clock::now() < until) {
    auto pushed = browser->read_json(3000ms);
    ASSERT_TRUE(pushed) << "after " << pushes << " pushes: " << pushed.error();
    ++pushes;
  }
  // One push fewer than the seconds is allowed, because the window may begin or end between two
  // ticks; for example, 4 s must give at least 3.
  EXPECT_GE(pushes, seconds - 1);

  // wrk gets 20 s beyond its run to exit with 0. Its report must count the requests and show no
  // non-2xx replies and no socket errors.
  auto ended = wrk->wait_exit(std::chrono::milliseconds(1000 * (seconds + 20)));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, integration::exited_with(0)) << wrk->stdout_text();
  const std::string& report = wrk->stdout_text();
  EXPECT_NE(report.find("requests in"), std::string::npos) << report;
  EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
  EXPECT_EQ(report.find("Socket errors"), std::string::npos) << report;
}

} // namespace
} // namespace soak
