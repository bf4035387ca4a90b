// A thousand connections that each ask for the page script 300 times at once
// and never read, against a program that may open only 256 descriptors: while
// every connection the program holds is being answered, fresh requests for the
// page still get it, none is cut to make room.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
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
constexpr std::size_t kBound = http_bound(kProgramLimit);
constexpr std::size_t kFlood = 1000;
constexpr std::size_t kPipelined = 300;
constexpr std::size_t kFresh = 60;
// A flooding connection holds its place about a second (its answers fill the
// socket, then the write time-out ends it), so the program takes some sixty a
// second; the flood is begun as fast as it does, keeping its backlog half full.
constexpr std::size_t kMostQueued = 64;
constexpr milliseconds kFloodWait = 90000ms;
// A fresh request waits behind the flooding connections in the listen
// backlog, a second or two; the bound leaves room for a loaded machine.
constexpr std::chrono::seconds kFreshWait{60};
constexpr milliseconds kFreshSpacing = 50ms;
// The flooding connections' receive buffer: the kernel holds little of what
// they never read.
constexpr int kFloodReceiveBuffer = 4096;

std::string pipelined_script_requests() {
  std::string requests;
  for (std::size_t i = 0; i < kPipelined; ++i) {
    requests += "GET /js/main.b1d82edc.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  return requests;
}

TEST(AnsweringCrowd, FreshRequestsGetThePageWhileEveryHeldConnectionIsBeingAnswered) {
  if (!allow_descriptors(kFlood + kFresh + 200)) {
    GTEST_SKIP() << "the hard descriptor limit is below " << kFlood + kFresh + 200;
  }
  auto run = RunningProgram::start({.descriptor_limit = kProgramLimit});
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  const std::uint16_t port = run->http_port();
  const std::size_t resting = open_fds(pid);
  const auto page = test_support::HttpClient(port).request("GET", "/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->result_int(), 200u);

  std::vector<RawSocket> flood;
  std::thread flooding([&] {
    flood = crowd_as_taken(port, kFlood, pipelined_script_requests(), kFloodReceiveBuffer,
                           kMostQueued, kFloodWait);
  });
  // Every place taken (at least as many descriptors as places over those at
  // rest): from now on the program holds flooding connections only.
  EXPECT_TRUE(every_place_taken(pid, resting, kBound, 30000ms));

  std::vector<std::optional<test_support::HttpReply>> replies(kFresh);
  std::vector<milliseconds> took(kFresh);
  std::vector<std::thread> fresh;
  for (std::size_t i = 0; i < kFresh; ++i) {
    fresh.emplace_back([&, i] {
      const auto asked = std::chrono::steady_clock::now();
      test_support::HttpClient client(port, "127.0.0.1", kFreshWait);
      replies[i] = client.request("GET", "/");
      took[i] = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
    });
    std::this_thread::sleep_for(kFreshSpacing);
  }
  for (auto& thread : fresh) {
    thread.join();
  }
  flooding.join();
  EXPECT_EQ(connected(flood), kFlood);

  std::size_t unanswered = 0;
  for (std::size_t i = 0; i < kFresh; ++i) {
    if (!replies[i]) {
      ++unanswered;
      continue;
    }
    EXPECT_EQ(replies[i]->result_int(), 200u) << "request " << i;
    EXPECT_EQ(replies[i]->body(), page->body()) << "request " << i;
  }
  // The figures for docs/robustness.md (in the XML report).
  RecordProperty("fresh_requests_unanswered", static_cast<int>(unanswered));
  RecordProperty("slowest_fresh_ms", static_cast<int>(std::ranges::max(took).count()));
  EXPECT_EQ(unanswered, 0u) << "of " << kFresh << " fresh requests";
}

} // namespace
} // namespace soak
