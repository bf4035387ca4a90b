// Hundreds of HTTP connections that send nothing or trickle a request while
// a browser loads the page.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_get.hpp"
#include "raw_socket.hpp"
#include "soak_program.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

// The program runs under a descriptor limit of 1024, so it holds at most 448
// HTTP connections. The crowd stays below that bound, with room for the
// browser's own connections, so the program has no reason to cut any of it; a
// crowd above the bound would lose the connections that waited longest to
// make room for the browser.
constexpr unsigned kProgramLimit = 1024;
constexpr std::size_t kHttpBound = http_bound(kProgramLimit);
constexpr std::size_t kIdle = 380;
constexpr std::size_t kTrickling = 60;
constexpr std::size_t kBrowserPlaces = 8;
static_assert(kIdle + kTrickling + kBrowserPlaces <= kHttpBound);
// The page comes within about 100 ms (the figure is recorded, not asserted).
// A server whose threads are held by waiting connections serves it only once
// they are closed, at their request time-out of 30 s; this bound leaves room
// for a loaded machine or a sanitizer build and still tells the two apart.
constexpr std::chrono::seconds kPageBound = 10s;

// The connections the program has not closed or reset.
std::size_t still_open(const std::vector<RawSocket>& sockets) {
  return static_cast<std::size_t>(std::ranges::count_if(
      sockets, [](const RawSocket& s) { return s.connected() && !s.peer_gone(); }));
}

TEST(WaitingCrowd, PageAndScriptComePromptlyWhileConnectionsIdleOrTrickle) {
  auto run = RunningProgram::start({.descriptor_limit = kProgramLimit});
  ASSERT_TRUE(run) << run.error();
  const std::uint16_t port = run->http_port();

  std::vector<RawSocket> idle = crowd(port, kIdle);
  std::vector<RawSocket> trickling = crowd(port, kTrickling);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  milliseconds slowest{0};
  // Each second every trickling connection sends one more byte of its
  // request, and a browser fetches the page and the configuration script.
  for (std::size_t second = 0; second < 3; ++second) {
    const auto next_second = std::chrono::steady_clock::now() + 1s;
    for (auto& socket : trickling) {
      if (socket.connected()) {
        EXPECT_TRUE(socket.send(request.substr(second, 1)));
      }
    }
    for (const std::string target : {"/", "/js/webgui-cfg.js"}) {
      const auto asked = std::chrono::steady_clock::now();
      auto reply = http_get(port, target, kPageBound);
      const auto took =
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
      ASSERT_TRUE(reply) << "second " << second << ": " << reply.error();
      EXPECT_EQ(reply->result_int(), 200u) << target;
      slowest = std::max(slowest, took);
    }
    std::this_thread::sleep_until(next_second);
  }
  // The figure for docs/robustness.md (in the XML report).
  RecordProperty("slowest_reply_ms", static_cast<int>(slowest.count()));
  // The pages came while every waiting connection kept its place: within the
  // bound none is cut.
  EXPECT_EQ(still_open(idle), kIdle);
  EXPECT_EQ(still_open(trickling), kTrickling);
}

} // namespace
} // namespace soak
