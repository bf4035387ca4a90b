// The queue of commands waiting for the device: a flood of commands stops at
// the queue's bound without changing the record, and what was accepted reaches
// the device in order; a command whose frame a stalled device did not take
// whole is sent first by the next session, so nothing accepted is lost.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_test.hpp"
#include "host_under_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

constexpr int kBound = 256;

// Command `n`: channel 1 on, its intensity telling the commands apart (and
// never the start-up intensity).
constexpr int kFirstIntensity = 1000;
Json numbered(int n) {
  return channel_state(1, "ConstantOn", kFirstIntensity + n, 1000, 10000, 100);
}

// The number of the command in a frame received by the device.
int number_of(const Json& frame) {
  return frame["message"][1]["intensity"].get<int>() - kFirstIntensity;
}

class CommandQueueTest : public HostTest {
protected:
  void start(HostOptions options = {}) {
    HostTest::start(std::move(options));
    if (HasFatalFailure()) {
      return;
    }
    auto first = next_record(client(), 5000ms);
    ASSERT_TRUE(first) << first.error();
  }
  // Sends one command and reads pushes until one shows channel 1 as sent, so
  // the browser keeps up with the pushes; returns the records read.
  std::vector<Json> send_accepted(int n) {
    auto sent = client().send_text(set_chan_command(numbered(n)), 5000ms);
    EXPECT_TRUE(sent) << sent.error();
    auto shown = records_until(
        client(), [n](const Json& record) { return record["device"]["ch1"] == numbered(n); },
        5000ms);
    EXPECT_TRUE(shown) << shown.error();
    return shown ? *shown : std::vector<Json>{};
  }
  // One EchoResponse from the device: it ends the serial loop's pass at once,
  // so the next queued command goes out without waiting for a read time-out.
  void end_pass() {
    auto sent = device().send_echo({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(sent) << sent.error();
  }
  // The next frame at the device, which must be command `n`.
  void expect_command(int n) {
    auto frame = device().next_frame();
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_EQ((*frame)["kind"], "SetChannel") << frame->dump();
    ASSERT_EQ(number_of(*frame), n) << frame->dump();
  }
  void expect_request() {
    auto frame = device().next_frame();
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_EQ((*frame)["kind"], "info_request") << frame->dump();
  }
};

TEST_F(CommandQueueTest, AFloodStopsAtTheBoundAndWhatWasAcceptedReachesTheDeviceInOrder) {
  start({.device_absent = true});
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 1; i <= kBound; ++i) {
    send_accepted(i);
    ASSERT_FALSE(HasFailure()) << "command " << i;
  }
  // Past the bound every command is printed, logged as refused and changes nothing.
  constexpr int kRefused = 20;
  for (int i = 0; i < kRefused; ++i) {
    const Json refused = channel_state(2, "PulseTrainOn", 5000 + i, 1000, 10000, 100);
    ASSERT_TRUE(client().send_text(set_chan_command(refused), 5000ms));
  }
  for (int i = 0; i < kRefused; ++i) {
    auto logged = host().program().wait_stderr_line("command queue full", 5000ms);
    ASSERT_TRUE(logged) << logged.error();
    EXPECT_EQ(*logged, "ERROR:vemo_host_server: command queue full (256 commands waiting for "
                       "the device), channel state not taken");
    auto failed = host().program().wait_stderr_line("ERROR:kiv_backend: callback failed", 5000ms);
    ASSERT_TRUE(failed) << failed.error();
    auto printed =
        host().program().wait_stdout_line("intensity: " + std::to_string(5000 + i), 5000ms);
    ASSERT_TRUE(printed) << printed.error();
  }
  // The clock's next push shows the record as the last accepted command left it.
  const double refused_at = unix_time_now();
  auto after = record_until(
      client(), [&](const Json& record) { return record["host_time"] > refused_at; }, 5000ms);
  ASSERT_TRUE(after) << after.error();
  Json device_state = default_device();
  device_state["ch1"] = numbered(kBound);
  EXPECT_EQ((*after)["device"], device_state);
  ASSERT_EQ((*after)["cmd_queue"].size(), static_cast<std::size_t>(kBound));
  EXPECT_EQ((*after)["cmd_queue"].front(), Json({{"SetChannel", numbered(kBound)}}));
  EXPECT_EQ((*after)["cmd_queue"].back(), Json({{"SetChannel", numbered(1)}}));

  ASSERT_TRUE(device().come_back());
  expect_request();
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 1; i <= kBound; ++i) {
    expect_command(i);
    ASSERT_FALSE(HasFatalFailure()) << "command " << i;
    auto pushed = record_until(client(), queue_length_is(kBound - i), 5000ms);
    ASSERT_TRUE(pushed) << pushed.error();
    end_pass();
    ASSERT_FALSE(HasFatalFailure());
  }
  // With room again the next command is taken.
  send_accepted(7);
  ASSERT_FALSE(HasFailure());
  expect_command(7);
}

TEST_F(CommandQueueTest, TheCommandOfAFailedWriteIsSentFirstByTheNextSession) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  expect_request();
  ASSERT_FALSE(HasFatalFailure());
  auto connected = record_until(client(), state_named("CorrectDeviceConnected"), 5000ms);
  ASSERT_TRUE(connected) << connected.error();

  // While the device does not read, the line fills up with commands, one
  // taken after the other, until a write times out and ends the session.
  ASSERT_TRUE(device().stop_reading());
  const RecordCheck ended = state_named("NoDevice");
  const RecordCheck taken_or_ended = [&](const Json& record) {
    return record["cmd_queue"].empty() || ended(record);
  };
  int sent = 0;
  std::string ended_text;
  while (ended_text.empty()) {
    ASSERT_LT(sent, 2000) << "the line never filled up";
    std::vector<Json> records = send_accepted(++sent);
    ASSERT_FALSE(HasFailure()) << "command " << sent;
    end_pass();
    ASSERT_FALSE(HasFatalFailure());
    auto taken = records_until(client(), taken_or_ended, 5000ms);
    ASSERT_TRUE(taken) << taken.error();
    records.insert(records.end(), taken->begin(), taken->end());
    for (const Json& record : records) {
      if (ended(record)) {
        ended_text = record.dump();
      }
    }
  }
  EXPECT_NE(ended_text.find("unexpected error during putc_try()"), std::string::npos) << ended_text;

  // The device reads again before the next session opens the port, and lets
  // go of the frame that was cut off.
  ASSERT_TRUE(device().resume_reading());
  auto dropped = device().drop_partial();
  ASSERT_TRUE(dropped) << dropped.error();
  const std::string cut = (*dropped)["hex"];
  const std::size_t received = device().events("frame").size() - 1; // less the request
  ASSERT_GT(received, 0u);
  for (std::size_t i = 1; i <= received; ++i) {
    expect_command(static_cast<int>(i));
    ASSERT_FALSE(HasFatalFailure());
  }

  // Commands accepted after the stall queue up behind the unsent ones.
  constexpr int kAfterStall = 10;
  for (int i = sent + 1; i <= sent + kAfterStall; ++i) {
    send_accepted(i);
    ASSERT_FALSE(HasFailure()) << "command " << i;
  }

  // The next session sends the command of the failed write first, whole,
  // then every later one in order.
  expect_request();
  ASSERT_FALSE(HasFatalFailure());
  auto resent = device().next_frame();
  ASSERT_TRUE(resent) << resent.error();
  EXPECT_EQ((*resent)["kind"], "SetChannel") << resent->dump();
  EXPECT_EQ(number_of(*resent), static_cast<int>(received) + 1) << resent->dump();
  const std::string payload = (*resent)["hex"];
  const std::size_t length = payload.size() / 2;
  const std::string whole =
      "ff" + to_hex(std::string{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)}) +
      payload;
  EXPECT_TRUE(whole.starts_with(cut)) << "cut off: " << cut << ", sent again: " << whole;
  for (int i = static_cast<int>(received) + 2; i <= sent + kAfterStall; ++i) {
    expect_command(i);
    ASSERT_FALSE(HasFatalFailure());
  }
  auto drained = record_until(client(), queue_length_is(0), 20000ms);
  ASSERT_TRUE(drained) << drained.error();
}

} // namespace
} // namespace integration
