// Many browsers at once: a burst of commands from many of them together,
// while the clock and the device session change the record too. Every browser
// receives every change, all in the same order, nothing is dropped, and
// browsers that connect during the burst are served.
#include <algorithm>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_under_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

constexpr int kBrowsers = 95; // with the joining ones, the most the program serves
constexpr int kJoining = 5;
constexpr int kSenders = 40;
constexpr int kCommandsEach = 2;
constexpr int kMarker = 9999; // the intensity of the last command, sent after the burst

// The burst's commands set distinct intensities, so each change is one of its own.
int intensity_of(int sender, int command) {
  return 2 + sender * kCommandsEach + command;
}

std::string command_of(int intensity) {
  return set_chan_command(
      channel_state(intensity % 3 + 1, "ConstantOn", intensity, 1000, 10000, 100));
}

std::set<int> intensities_in(const std::vector<Json>& records) {
  std::set<int> seen;
  for (const auto& record : records) {
    for (const char* channel : {"ch1", "ch2", "ch3"}) {
      seen.insert(record["device"][channel]["intensity"].get<int>());
    }
  }
  return seen;
}

bool has_marker(const Json& record) {
  return intensities_in({record}).contains(kMarker);
}

std::set<int> burst_intensities() {
  std::set<int> burst;
  for (int s = 0; s < kSenders; ++s) {
    for (int c = 0; c < kCommandsEach; ++c) {
      burst.insert(intensity_of(s, c));
    }
  }
  return burst;
}

// What one browser did: the records it received, or why it stopped.
struct Seen {
  std::vector<Json> records;
  std::string failure;
};

// Reads records until the last one read passes `wanted`; on a failed read,
// says why in `seen`.
bool read_until(WsClient& browser, Seen& seen, const RecordCheck& wanted) {
  while (seen.records.empty() || !wanted(seen.records.back())) {
    auto record = next_record(browser, 20000ms);
    if (!record) {
      seen.failure = record.error().display();
      return false;
    }
    seen.records.push_back(std::move(*record));
  }
  return true;
}

// One browser's thread: its commands of the burst (when it is a sender), then
// its pushes up to the marker. The first browser sends the marker once it has
// seen the whole burst and the joining browsers are in (`joined`), so that
// each of them begins with a record that the first one reads too.
void browse(WsClient& browser, int index, std::latch& together, Seen& seen,
            const std::shared_future<void>& joined) {
  together.arrive_and_wait();
  for (int c = 0; index < kSenders && c < kCommandsEach; ++c) {
    if (auto sent = browser.send_text(command_of(intensity_of(index, c)), 5000ms); !sent) {
      seen.failure = sent.error().display();
      return;
    }
  }
  if (index == 0) {
    const std::set<int> burst = burst_intensities();
    if (!read_until(browser, seen, [&](const Json&) {
          return std::ranges::includes(intensities_in(seen.records), burst);
        })) {
      return;
    }
    // Bounded: a test that failed while they joined goes on to its report.
    (void)joined.wait_for(20000ms);
    if (auto sent = browser.send_text(command_of(kMarker), 5000ms); !sent) {
      seen.failure = sent.error().display();
      return;
    }
  }
  read_until(browser, seen, has_marker);
}

TEST(ManyBrowsers, EveryBrowserReceivesEveryChangeOfABurstInOneOrder) {
  auto host = HostUnderTest::start({.env = {{"VEMO_LOG", "error"}}});
  ASSERT_TRUE(host) << host.error();
  std::vector<WsClient> browsers;
  std::vector<Seen> seen(kBrowsers + kJoining);
  for (std::size_t i = 0; i < kBrowsers; ++i) {
    auto browser = host->connect();
    ASSERT_TRUE(browser) << "browser " << i << ": " << browser.error();
    auto first = next_record(*browser, 5000ms);
    ASSERT_TRUE(first) << "browser " << i << ": " << first.error();
    seen[i].records.push_back(std::move(*first));
    browsers.push_back(std::move(*browser));
  }

  // The browsers send and read together, while further browsers connect.
  std::latch together(kBrowsers + 1);
  std::vector<std::jthread> threads;
  // Destroyed unkept before the threads are joined, should the test stop early.
  std::promise<void> all_joined;
  const std::shared_future<void> joined = all_joined.get_future().share();
  for (std::size_t i = 0; i < kBrowsers; ++i) {
    threads.emplace_back(
        [&, i] { browse(browsers[i], static_cast<int>(i), together, seen[i], joined); });
  }
  together.arrive_and_wait();
  std::vector<WsClient> joining;
  joining.reserve(kJoining);
  for (std::size_t j = 0; j < kJoining; ++j) {
    auto browser = host->connect();
    ASSERT_TRUE(browser) << "joining browser " << j << ": " << browser.error();
    joining.push_back(std::move(*browser));
    threads.emplace_back([&, j] { read_until(joining[j], seen[kBrowsers + j], has_marker); });
  }
  all_joined.set_value();
  threads.clear();

  // Every browser starts from the record of the moment it connected (the
  // device session and the clock may change it while the others connect) and
  // then receives every change after it, in the same order as the first.
  const auto& all = seen.front().records;
  EXPECT_TRUE(std::ranges::includes(intensities_in(all), burst_intensities()));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Seen& mine = seen[i];
    ASSERT_EQ(mine.failure, "") << "browser " << i;
    const auto start = std::find(all.begin(), all.end(), mine.records.front());
    ASSERT_NE(start, all.end()) << "browser " << i << " began with an unknown record";
    EXPECT_EQ(mine.records, std::vector<Json>(start, all.end())) << "browser " << i;
  }

  // Nothing was dropped or refused: the program logged no error at all.
  auto error_line = host->program().wait_stderr_line("ERROR", 500ms);
  EXPECT_FALSE(error_line) << *error_line;
}

} // namespace
} // namespace integration
