// What every browser receives from the running program: the record as it
// stands when the browser connects, and the record again at least once a second.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_under_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A push with its two times taken out: the text with each time written as T,
// and the times by member name.
struct WithoutTimes {
  std::string text;
  std::map<std::string, std::string> times;
};

WithoutTimes take_out_times(const std::string& text) {
  static const std::regex time_member(R"x("(when|host_time)":([^,}\]]*))x");
  WithoutTimes result;
  auto rest = text.cbegin();
  for (auto match = std::sregex_iterator(text.begin(), text.end(), time_member);
       match != std::sregex_iterator(); ++match) {
    result.text.append(rest, (*match)[0].first);
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for a
    // literal prepended to a temporary string.
    result.text += '"';
    result.text += (*match)[1].str();
    result.text += "\":T";
    result.times[(*match)[1].str()] = (*match)[2].str();
    rest = (*match)[0].second;
  }
  result.text.append(rest, text.cend());
  return result;
}

std::string default_channel_text(int num) {
  return R"({"intensity":1,"num":)" + std::to_string(num) +
         R"(,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,)"
         R"("pulse_period_usec":10000})";
}

TEST(StatePush, FirstPushIsTheStartUpRecordWithSortedKeys) {
  const double started = unix_time_now();
  // A silent device keeps the status as start-up wrote it.
  auto host = HostUnderTest::start({.device = {.silent = true}});
  ASSERT_TRUE(host) << host.error();
  auto client = host->connect();
  ASSERT_TRUE(client) << client.error();
  auto first = client->read_message(5000ms);
  ASSERT_TRUE(first) << first.error();
  const double received = unix_time_now();

  const WithoutTimes push = take_out_times(*first);
  EXPECT_EQ(push.text,
            R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],)"
            R"("device":{"ch1":)" +
                default_channel_text(1) + R"(,"ch2":)" + default_channel_text(2) + R"(,"ch3":)" +
                default_channel_text(3) +
                R"(,"max_intensity":16032},"device_connection_status":{"state":)"
                R"({"NoDevice":"program starting"},"when":T},"device_file":")" +
                host->device().link() + R"(","host_time":T}]}})");

  ASSERT_EQ(push.times.size(), 2u) << *first;
  // Both stamped by the program's clock between its start and this push; the
  // clock may have refreshed host_time since start-up, never moved it back.
  const double when = std::stod(push.times.at("when"));
  const double host_time = std::stod(push.times.at("host_time"));
  EXPECT_GE(when, started - 0.001) << *first;
  EXPECT_LE(host_time, received + 0.001) << *first;
  EXPECT_GE(host_time, when) << *first;
}

TEST(StatePush, ArrivesAtLeastOncePerSecondWithTheHostTimeMovingOn) {
  auto host = HostUnderTest::start({.device = {.silent = true}});
  ASSERT_TRUE(host) << host.error();
  auto client = host->connect();
  ASSERT_TRUE(client) << client.error();
  auto first = next_record(*client, 5000ms);
  ASSERT_TRUE(first) << first.error();

  // Over three and a half seconds the clock writes at least three times.
  const auto until = Clock::now() + 3500ms;
  std::vector<double> host_times = {(*first)["host_time"].get<double>()};
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left <= 0ms) {
      break;
    }
    auto record = next_record(*client, left);
    if (!record) {
      EXPECT_GE(Clock::now() + 100ms, until) << record.error();
      break;
    }
    host_times.push_back((*record)["host_time"].get<double>());
  }
  EXPECT_GE(host_times.size(), 4u)
      << "the first push and " << host_times.size() - 1 << " more in 3.5 s";
  for (std::size_t i = 1; i < host_times.size(); ++i) {
    EXPECT_GT(host_times[i], host_times[i - 1]) << "push " << i;
  }
}

} // namespace
} // namespace integration
