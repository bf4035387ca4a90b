// The hundred WebSocket places are not held by peers that never finish their
// handshake or never answer, nor all by one address; no other site's page
// gets one, and an incoming message is bounded.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "raw_socket.hpp"
#include "returning_browsers.hpp"
#include "returning_crowd.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPlaces = 100;

// A browser that gets its first record before `timeout`, trying again while
// the program turns it away.
std::expected<WsClient, HarnessError> connect_when_free(std::uint16_t port, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto browser = WsClient::connect(port, 2000ms);
    if (browser) {
      auto record = browser->read_json(2000ms);
      if (record) {
        return browser;
      }
    }
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(HarnessError("no place for a new browser within the time-out"));
    }
    std::this_thread::sleep_for(200ms);
  }
}

// A browser that got its first record, and how long that took from its first try.
struct Entered {
  milliseconds took;
  WsClient browser;
};

// A browser (from `from`, when given) that gets its first record within
// `budget`, trying again while it is turned away.
std::optional<Entered> enter(std::uint16_t port, milliseconds budget, std::string_view from = {}) {
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + budget;
  const auto left = [&] {
    return std::max(
        std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now()),
        milliseconds(1));
  };
  while (std::chrono::steady_clock::now() < until) {
    auto browser = WsClient::connect(port, left(), "/", from);
    if (browser && browser->read_json(left())) {
      return Entered{
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began),
          std::move(*browser)};
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Ten browsers, one after the other, each while `crowd` holds every place
// again: each must have its first record within 2 s. `while_in` runs while
// each is still connected. Prints the times.
template <typename Crowd>
void ten_browsers_get_in(RunningProgram& run, const Crowd& crowd, std::string_view from = {},
                         const std::function<void(WsClient&)>& while_in = {}) {
  std::string times;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(crowd.wait_until_all_in(20000ms)) << "try " << i << ": " << crowd.holding();
    ASSERT_EQ(settle_to(
                  0, [&] { return accept_queue(run.ws_port()); }, 10000ms),
              0u);
    auto entered = enter(run.ws_port(), 2000ms, from);
    EXPECT_TRUE(entered) << "try " << i << ": no record within 2 s";
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for " " + a string.
    if (entered) {
      times += ' ';
      times += std::to_string(entered->took.count());
      times += " ms";
    } else {
      times += " none";
    }
    if (entered && while_in) {
      while_in(entered->browser);
    }
  }
  std::cout << "first records:" << times << "; the crowd was closed " << crowd.closed()
            << " times\n";
}

TEST(HeldPlaces, ABrowserGetsInPastAHundredConnectionsThatNeverSendAnything) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  const ReturningCrowd crowd(run->ws_port(), kPlaces, Conduct{});
  ten_browsers_get_in(*run, crowd);
}

TEST(HeldPlaces, ABrowserFromAnotherAddressGetsInPastOneAddressHoldingEveryPlace) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  const ReturningBrowsers crowd(run->ws_port(), kPlaces);
  ten_browsers_get_in(*run, crowd, "127.0.0.2", [&](WsClient& browser) {
    // The newest of the crowd's connections gave way, logged once; when it
    // comes back it is refused, as its address still holds the most places,
    // and the browser stays. Waiting for the lines also reads what the
    // program logged before them, so that its log never stalls it.
    auto closed = run->program().wait_stderr_line(
        "connections, 100 of them from 127.0.0.1; its newest, connection ", 5000ms);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_NE(closed->find("is closed for a new connection from 127.0.0.2, which holds 0"),
              std::string::npos)
        << *closed;
    auto refused = run->program().wait_stderr_line(
        "already serving 100 connections; a new connection is closed", 5000ms);
    EXPECT_TRUE(refused) << refused.error();
    auto push = browser.read_json(5000ms);
    EXPECT_TRUE(push) << push.error();
  });
}

TEST(HeldPlaces, UnfinishedHandshakesAreClosedAndANewBrowserIsServedAgain) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  std::vector<std::unique_ptr<RawSocket>> unfinished;
  for (std::size_t i = 0; i < kPlaces; ++i) {
    unfinished.push_back(std::make_unique<RawSocket>(run->ws_port()));
    ASSERT_TRUE(unfinished.back()->connected()) << i;
    if (i % 2 == 1) { // half of them stop in the middle of the request
      ASSERT_TRUE(unfinished.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
  }
  // A browser takes the place of one that has sent nothing; the others are
  // closed once their 5 s for a handshake are up.
  auto browser = connect_when_free(run->ws_port(), 20000ms);
  ASSERT_TRUE(browser) << browser.error();
  for (std::size_t i = 0; i < unfinished.size(); ++i) {
    unfinished[i]->read_some(1 << 16, 5000ms);
    EXPECT_TRUE(unfinished[i]->peer_closed()) << i;
  }
}

TEST(HeldPlaces, PeersThatNeverReadAreClosedWhileABrowserThatReadsStays) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  auto reader = WsClient::connect(run->ws_port(), 10000ms);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (std::size_t i = 1; i < kPlaces; ++i) {
    // A small receive buffer: the kernel holds little for a peer that never reads.
    silent.push_back(std::make_unique<RawSocket>(run->ws_port(), 4096));
    ASSERT_TRUE(silent.back()->connected()) << i;
    ASSERT_TRUE(silent.back()->send(ws_upgrade_request()));
    ASSERT_NE(silent.back()->read_some(12, 5000ms).find("101"), std::string::npos) << i;
  }

  // The reader takes the pushes (one a second, from the clock) and answers
  // the pings; the others answer nothing and are closed after the ping
  // time-out of 30 s, which frees their places.
  const auto until = std::chrono::steady_clock::now() + 90s;
  std::optional<WsClient> newcomer;
  while (!newcomer && std::chrono::steady_clock::now() < until) {
    auto push = reader->read_json(5000ms);
    ASSERT_TRUE(push) << push.error();
    if (auto browser = WsClient::connect(run->ws_port(), 2000ms); browser) {
      if (browser->read_json(2000ms)) {
        newcomer.emplace(std::move(*browser));
      }
    }
  }
  ASSERT_TRUE(newcomer) << "no place for a new browser within 90 s";
  auto push = reader->read_json(5000ms);
  EXPECT_TRUE(push) << push.error();
  for (std::size_t i = 0; i < silent.size(); ++i) {
    silent[i]->read_some(1 << 20, 5000ms);
    EXPECT_TRUE(silent[i]->peer_closed()) << i;
  }
}

TEST(ForeignOrigin, AHandshakeFromAnotherSiteIsRefusedAndChangesNothing) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  auto watcher = WsClient::connect(run->ws_port(), 10000ms);
  ASSERT_TRUE(watcher) << watcher.error();

  RawSocket foreign(run->ws_port());
  ASSERT_TRUE(foreign.connected());
  // With a command right behind the request, as a hostile page could not
  // even send: it must not be carried out either.
  ASSERT_TRUE(foreign.send(ws_upgrade_request("Origin: https://evil.example\r\n") +
                           masked_frame(0x1, set_chan(1234))));
  const std::string reply = foreign.read_some(1 << 16, 5000ms);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
  EXPECT_TRUE(foreign.peer_closed());
  auto logged = run->program().wait_stderr_line(
      "ERROR:kiv_backend: refused a WebSocket connection from origin \"https://evil.example\"",
      5000ms);
  EXPECT_TRUE(logged) << logged.error();

  // The page's own origin is served.
  RawSocket own(run->ws_port());
  ASSERT_TRUE(own.send(
      ws_upgrade_request("Origin: http://127.0.0.1:" + std::to_string(run->http_port()) + "\r\n")));
  EXPECT_NE(own.read_some(12, 5000ms).find("101"), std::string::npos);

  // The next command the device receives is the watcher's, not the foreign one.
  ASSERT_TRUE(watcher->send_text(set_chan(1500), 5000ms));
  for (;;) {
    auto frame = run->device().next_frame(5000ms);
    ASSERT_TRUE(frame) << frame.error();
    if ((*frame)["kind"] == "SetChannel") {
      EXPECT_EQ((*frame)["message"][1]["intensity"], 1500);
      break;
    }
  }
}

// Peers that keep their connections from falling silent, however slowly the
// test runs: each sends a ping between its frames every few seconds, well
// within the program's ping time-out of 30 s. They never read, so the pongs
// wait in their sockets.
class PingingSenders {
public:
  void add(std::unique_ptr<RawSocket> sender) {
    senders_.push_back(std::move(sender));
    last_ping_.push_back(std::chrono::steady_clock::now());
  }
  RawSocket& operator[](std::size_t i) { return *senders_[i]; }
  std::size_t size() const { return senders_.size(); }

  // Pings each one whose last ping is a few seconds old; only between whole frames.
  void keep_alive() {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < senders_.size(); ++i) {
      if (now - last_ping_[i] >= 5s) {
        EXPECT_TRUE(senders_[i]->send(masked_frame(0x9, "alive"))) << i;
        last_ping_[i] = now;
      }
    }
  }

private:
  std::vector<std::unique_ptr<RawSocket>> senders_;
  std::vector<std::chrono::steady_clock::time_point> last_ping_;
};

TEST(IncomingMessages, UnfinishedMessagesKeepMemoryBoundedAndLargerOnesAreClosed) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  const std::size_t at_rest = resident_kib(pid);
  constexpr std::size_t kGrowthLimitKib = 64 * 1024;

  PingingSenders senders;
  for (std::size_t i = 0; i < kPlaces; ++i) {
    senders.add(std::make_unique<RawSocket>(run->ws_port()));
    ASSERT_TRUE(senders[i].send(ws_upgrade_request()));
    ASSERT_NE(senders[i].read_some(12, 5000ms).find("101"), std::string::npos) << i;
    // 60 KiB of a message that is never finished: under the limit, so held.
    ASSERT_TRUE(senders[i].send(masked_frame(0x1, std::string(60 * 1024, 'a'), false)));
    senders.keep_alive();
  }
  // Once the program has read all of it, it holds it all.
  for (std::size_t i = 0; i < senders.size(); ++i) {
    auto read = senders[i].wait_until_read(10000ms);
    ASSERT_TRUE(read) << i << ": " << read.error();
    senders.keep_alive();
  }
  EXPECT_LT(resident_kib(pid), at_rest + kGrowthLimitKib);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i].read_some(1 << 16, 10ms);
    EXPECT_FALSE(senders[i].peer_closed()) << i;
  }

  // A mebibyte more each: past the limit, every one is closed.
  for (std::size_t s = 0; s < senders.size(); ++s) {
    for (int i = 0; i < 16; ++i) {
      if (!senders[s].send(masked_frame(0x0, std::string(64 * 1024, 'b'), false))) {
        break; // the program has closed it
      }
    }
  }
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i].read_some(1 << 20, 10000ms);
    EXPECT_TRUE(senders[i].peer_closed()) << i;
  }
  EXPECT_LT(resident_kib(pid), at_rest + kGrowthLimitKib);
  auto browser = connect_when_free(run->ws_port(), 10000ms);
  EXPECT_TRUE(browser) << browser.error();
}

} // namespace
} // namespace soak
