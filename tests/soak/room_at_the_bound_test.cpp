// Crowds that hold the program's HTTP places as an attacker would, each
// connection coming back at once when it is closed: idle, trickling a
// request, or kept alive and asking again and again. Meanwhile fresh requests
// for the page are answered at once, since room is taken from whoever cannot
// use it right now. And request bodies cost the program nothing however many
// are sent.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raw_socket.hpp"
#include "returning_crowd.hpp"
#include "soak_program.hpp"
#include "test_support/http_client.hpp"
#include "test_support/tcp_table.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kProgramLimit = 256;
constexpr std::size_t kBound = http_bound(kProgramLimit);
constexpr std::size_t kFresh = 15;
constexpr milliseconds kFreshSpacing = 100ms;
// A fresh request waits no longer than this for its connection, and then for
// its answer (a request still unanswered counts as refused).
constexpr std::chrono::seconds kFreshLimit{5};
// While a crowd comes back for every place as soon as it is closed, the
// listen backlog is full most of the time, and the kernel drops a connect
// that finds it full; the client tries again after 1 s, then 2 s more. The
// program cannot prevent that; it must not make it worse.
constexpr milliseconds kMostConnect = 3500ms;

struct Attack {
  const char* name;
  std::size_t count;
  Conduct conduct;
  // The longest a fresh request may wait for the page once connected.
  milliseconds most_wait;
};

// `text` sent `piece` bytes at a time, one piece every `every`, from the connect on.
Conduct repeating(std::string text, std::size_t piece, milliseconds every) {
  Conduct conduct;
  conduct.repeated = std::move(text);
  conduct.piece = piece;
  conduct.every = every;
  return conduct;
}

const std::string kTrickled = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
const std::string kMissingPage = "GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// How long a fresh request for the page waited for its connection and then
// for its answer; nothing when it was not answered with the page in time.
struct FreshTimes {
  milliseconds connect;
  milliseconds answer;
};
std::optional<FreshTimes> fresh_page(std::uint16_t port, const std::string& page) {
  const auto asked = std::chrono::steady_clock::now();
  test_support::HttpClient client(port, "127.0.0.1", kFreshLimit);
  const auto connected = std::chrono::steady_clock::now();
  const auto reply = client.request("GET", "/");
  if (!reply || reply->result_int() != 200 || reply->body() != page) {
    return std::nullopt;
  }
  const auto answered = std::chrono::steady_clock::now();
  return FreshTimes{std::chrono::duration_cast<milliseconds>(connected - asked),
                    std::chrono::duration_cast<milliseconds>(answered - connected)};
}

TEST(RoomAtTheBound, FreshRequestsAreAnsweredAtOnceWhileACrowdComesBackForEveryPlace) {
  const Attack attacks[] = {
      {"idle", 1000, Conduct{}, 1000ms},
      {"trickling a byte every 0.5 s", 1000, repeating(kTrickled, 1, 500ms), 2000ms},
      {"kept alive, asking every 0.9 s", 70, repeating(kMissingPage, kMissingPage.size(), 900ms),
       1000ms},
  };
  if (!allow_descriptors(1000 + kFresh + 200)) {
    GTEST_SKIP() << "the hard descriptor limit is below " << 1000 + kFresh + 200;
  }
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    auto run = RunningProgram::start({.descriptor_limit = kProgramLimit});
    ASSERT_TRUE(run) << run.error();
    const pid_t pid = run->program().pid();
    const std::uint16_t port = run->http_port();
    const std::size_t resting = open_fds(pid);
    const auto page = test_support::HttpClient(port).request("GET", "/");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->result_int(), 200u);

    const ReturningCrowd crowd(port, attack.count, attack.conduct);
    // Every place taken: at least as many descriptors as places over those at rest.
    EXPECT_TRUE(every_place_taken(pid, resting, kBound, 30000ms));
    FreshTimes slowest{0ms, 0ms};
    std::size_t unanswered = 0;
    for (std::size_t i = 0; i < kFresh; ++i) {
      const auto took = fresh_page(port, page->body());
      if (!took) {
        ++unanswered;
      } else {
        slowest = {std::max(slowest.connect, took->connect),
                   std::max(slowest.answer, took->answer)};
      }
      std::this_thread::sleep_for(kFreshSpacing);
    }
    RecordProperty(std::string("slowest_connect_ms ") + attack.name,
                   static_cast<int>(slowest.connect.count()));
    RecordProperty(std::string("slowest_answer_ms ") + attack.name,
                   static_cast<int>(slowest.answer.count()));
    EXPECT_EQ(unanswered, 0u) << "of " << kFresh << " fresh requests";
    EXPECT_LE(slowest.answer, attack.most_wait);
    EXPECT_LE(slowest.connect, kMostConnect);
    // The crowd really was turned away and came back.
    EXPECT_GE(crowd.closed(), kFresh);
  }
}

TEST(RoomAtTheBound, RequestBodiesHeldShortOfTheirEndCostLittleMemory) {
  // 400 connections each send all but the last byte of a mebibyte body, and
  // wait: the program holds every one (its bound is 448 under 1024).
  constexpr unsigned kLimit = 1024;
  constexpr std::size_t kSenders = 400;
  constexpr std::size_t kBody = 1024 * 1024;
  constexpr std::size_t kMostGrowthKib = 64 * 1024;
  if (!allow_descriptors(kSenders + 200)) {
    GTEST_SKIP() << "the hard descriptor limit is below " << kSenders + 200;
  }
  auto run = RunningProgram::start({.descriptor_limit = kLimit});
  ASSERT_TRUE(run) << run.error();
  const pid_t pid = run->program().pid();
  const std::uint16_t port = run->http_port();
  const auto page = test_support::HttpClient(port).request("GET", "/");
  ASSERT_TRUE(page);
  const std::size_t resting_kib = resident_kib(pid);

  Conduct stopping_short;
  stopping_short.on_connect =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  stopping_short.filler = kBody - 1;
  const ReturningCrowd senders(port, kSenders, stopping_short);
  EXPECT_EQ(
      settle_to(
          1, [&] { return senders.all_sent() && test_support::unread_on_port(port) == 0 ? 1 : 0; },
          120000ms),
      1u)
      << test_support::unread_on_port(port).value_or(0) << " bytes unread";
  EXPECT_TRUE(fresh_page(port, page->body()));
  const std::size_t grown_kib = resident_kib(pid) - std::min(resident_kib(pid), resting_kib);
  RecordProperty("growth_kib", static_cast<int>(grown_kib));
  EXPECT_LT(grown_kib, kMostGrowthKib);
}

} // namespace
} // namespace soak
