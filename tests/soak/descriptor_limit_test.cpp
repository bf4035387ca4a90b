// A thousand idle HTTP connections against a program that may open only 256
// descriptors: the page, a new browser and a device that comes back are still
// served, and the descriptors return once the crowd has gone.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_socket.hpp"
#include "soak_program.hpp"
#include "test_support/http_client.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kProgramLimit = 256;
constexpr std::size_t kIdle = 1000;
// The bounds leave room for a loaded machine. The page waits behind the idle
// connections still in the listen backlog, each let in at once as an idle
// one gives way: milliseconds, like the browser's record.
constexpr std::chrono::seconds kPageWait{10};
constexpr milliseconds kBrowserWait = 5000ms;
// The device is looked for once a second.
constexpr milliseconds kDeviceWait = 10000ms;
// The crowd may cost a line or two about descriptors, not one every retry.
constexpr std::size_t kMostDescriptorLines = 3;

// Milliseconds since it was made or last asked.
class Stopwatch {
public:
  int lap() {
    const auto now = std::chrono::steady_clock::now();
    const auto took = std::chrono::duration_cast<milliseconds>(now - since_);
    since_ = now;
    return static_cast<int>(took.count());
  }

private:
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

std::size_t occurrences(const std::string& log, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::size_t lines_about_descriptors(const std::string& log) {
  return occurrences(log, "Too many open files");
}

TEST(IdleCrowd, UnderADescriptorLimitThePageABrowserAndTheDeviceAreStillServed) {
  if (!allow_descriptors(kIdle + 200)) {
    GTEST_SKIP() << "the hard descriptor limit is below " << kIdle + 200;
  }
  auto run = RunningProgram::start({.descriptor_limit = kProgramLimit});
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  const auto device_connected = state_named("CorrectDeviceConnected");
  // A browser open from the start, and the device connected: the resting state.
  auto watcher = WsClient::connect(run->ws_port(), 10000ms);
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(record_until(*watcher, device_connected, 10000ms));
  const std::size_t resting = open_fds(pid);
  RecordProperty("resting_descriptors", static_cast<int>(resting));
  // The device goes before the crowd comes, and comes back while it is there.
  ASSERT_TRUE(run->device().vanish());
  ASSERT_TRUE(record_until(*watcher, state_named("NoDevice"), 10000ms));

  {
    const std::vector<RawSocket> idle = crowd(run->http_port(), kIdle);
    EXPECT_EQ(connected(idle), kIdle);

    Stopwatch watch;
    // Every wait of this client is bounded (the program already listens).
    test_support::HttpClient client(run->http_port(), "127.0.0.1", kPageWait);
    const auto page = client.request("GET", "/");
    ASSERT_TRUE(page) << "no page: " << client.connect_error();
    EXPECT_EQ(page->result_int(), 200u);
    // The figures for docs/robustness.md (in the XML report).
    RecordProperty("page_ms", watch.lap());

    auto browser = WsClient::connect(run->ws_port(), kBrowserWait);
    ASSERT_TRUE(browser) << browser.error();
    auto first = next_record(*browser, kBrowserWait);
    ASSERT_TRUE(first) << first.error();
    RecordProperty("browser_record_ms", watch.lap());

    ASSERT_TRUE(run->device().come_back());
    auto back = record_until(*browser, device_connected, kDeviceWait);
    EXPECT_TRUE(back) << back.error();
    RecordProperty("device_connected_ms", watch.lap());
  }

  const auto fds = [&] { return open_fds(pid); };
  EXPECT_EQ(settle_to(resting, fds, 10000ms), resting) << fd_targets(pid);

  // Ended, so that everything it wrote has been read.
  run->program().kill();
  ASSERT_TRUE(run->program().wait_exit(10000ms));
  const std::size_t lines = lines_about_descriptors(run->program().stderr_text());
  RecordProperty("descriptor_log_lines", static_cast<int>(lines));
  EXPECT_LE(lines, kMostDescriptorLines) << run->program().stderr_text();
}

// A limit far below what the servers' bounds are drawn for, so that the
// descriptors run out anyway.
TEST(IdleCrowd, DescriptorsRunningOutAreLoggedOncePerServerNotOnEveryTry) {
  constexpr unsigned kTinyLimit = 40;
  auto run = RunningProgram::start({.descriptor_limit = kTinyLimit});
  ASSERT_TRUE(run) << run.error();
  ChildProcess& program = run->program();
  constexpr std::string_view kWs = "cannot accept a WebSocket connection";
  constexpr std::string_view kHttp = "cannot accept an HTTP connection";
  {
    // The WebSocket connections take what is left; then the HTTP server finds none either.
    const std::vector<RawSocket> ws_crowd = crowd(run->ws_port(), kTinyLimit);
    ASSERT_TRUE(program.wait_stderr_line(kWs, 5000ms));
    const std::vector<RawSocket> http_crowd = crowd(run->http_port(), 10);
    ASSERT_TRUE(program.wait_stderr_line(kHttp, 5000ms));
    // Each server tries again every 100 ms meanwhile (the unfinished
    // handshakes are closed only after 5 s).
    std::this_thread::sleep_for(2s);
  }
  // Served again once descriptors are free.
  test_support::HttpClient client(run->http_port(), "127.0.0.1", kPageWait);
  const auto page = client.request("GET", "/");
  ASSERT_TRUE(page) << "no page: " << client.connect_error();
  EXPECT_EQ(page->result_int(), 200u);

  program.kill();
  ASSERT_TRUE(program.wait_exit(10000ms));
  EXPECT_EQ(occurrences(program.stderr_text(), kWs), 1u) << program.stderr_text();
  EXPECT_EQ(occurrences(program.stderr_text(), kHttp), 1u) << program.stderr_text();
}

} // namespace
} // namespace soak
