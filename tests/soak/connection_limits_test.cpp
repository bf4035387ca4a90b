// The hundred WebSocket places are not held by peers that never finish their
// handshake or never answer, no other site's page gets one, and an incoming
// message is bounded.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "raw_socket.hpp"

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
  EXPECT_FALSE(WsClient::connect(run->ws_port(), 2000ms)) << "every place is taken";

  // The program allows 5 s for a handshake; this leaves a wide margin.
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

TEST(IncomingMessages, UnfinishedMessagesKeepMemoryBoundedAndLargerOnesAreClosed) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  const std::size_t at_rest = resident_kib(pid);
  constexpr std::size_t kGrowthLimitKib = 64 * 1024;

  std::vector<std::unique_ptr<RawSocket>> senders;
  for (std::size_t i = 0; i < kPlaces; ++i) {
    senders.push_back(std::make_unique<RawSocket>(run->ws_port()));
    ASSERT_TRUE(senders.back()->send(ws_upgrade_request()));
    ASSERT_NE(senders.back()->read_some(12, 5000ms).find("101"), std::string::npos) << i;
    // 60 KiB of a message that is never finished: under the limit, so held.
    ASSERT_TRUE(senders.back()->send(masked_frame(0x1, std::string(60 * 1024, 'a'), false)));
  }
  // Once the program has read all of it, it holds it all.
  for (std::size_t i = 0; i < senders.size(); ++i) {
    auto read = senders[i]->wait_until_read(10000ms);
    ASSERT_TRUE(read) << i << ": " << read.error();
  }
  EXPECT_LT(resident_kib(pid), at_rest + kGrowthLimitKib);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i]->read_some(1 << 16, 10ms);
    EXPECT_FALSE(senders[i]->peer_closed()) << i;
  }

  // A mebibyte more each: past the limit, every one is closed.
  for (auto& sender : senders) {
    for (int i = 0; i < 16; ++i) {
      if (!sender->send(masked_frame(0x0, std::string(64 * 1024, 'b'), false))) {
        break; // the program has closed it
      }
    }
  }
  for (std::size_t i = 0; i < senders.size(); ++i) {
    senders[i]->read_some(1 << 20, 10000ms);
    EXPECT_TRUE(senders[i]->peer_closed()) << i;
  }
  EXPECT_LT(resident_kib(pid), at_rest + kGrowthLimitKib);
  auto browser = connect_when_free(run->ws_port(), 10000ms);
  EXPECT_TRUE(browser) << browser.error();
}

} // namespace
} // namespace soak
