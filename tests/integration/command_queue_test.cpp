// The queue of commands waiting for the device: a flood of commands stops at
// the queue's bound without changing the record, and what was accepted reaches
// the device in order; a device that stops reading for a while is waited for,
// and the command whose frame waits when the device is unplugged is sent first
// to the device that comes back, so nothing accepted is lost.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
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
  // the browser keeps up with the pushes.
  void send_accepted(int n) {
    auto sent = client().send_text(set_chan_command(numbered(n)), 5000ms);
    EXPECT_TRUE(sent) << sent.error();
    read_until([n](const Json& record) { return record["device"]["ch1"] == numbered(n); });
  }
  // Reads pushes until one passes `wanted`, keeping each in `seen`; returns
  // that one, or null when none came.
  Json read_until(const RecordCheck& wanted) {
    auto records = records_until(client(), wanted, 5000ms);
    EXPECT_TRUE(records) << records.error();
    if (!records) {
      return nullptr;
    }
    seen.insert(seen.end(), records->begin(), records->end());
    return seen.back();
  }
  // Reads pushes until the queue no longer holds command `n`, unless the last
  // record read shows that already. Call it once the device has received the
  // command, so the program has taken it.
  void follow_take(int n) {
    const RecordCheck taken = [n](const Json& record) {
      return record["cmd_queue"].empty() || oldest_queued(record) > n;
    };
    if (seen.empty() || !taken(seen.back())) {
      read_until(taken);
    }
  }
  // The number of the oldest command in a record's queue, which is not empty.
  static int oldest_queued(const Json& record) {
    return record["cmd_queue"].back()["SetChannel"]["intensity"].get<int>() - kFirstIntensity;
  }
  // Reads pushes until the device is shown connected; from then on `seen`
  // keeps the records read. Returns the first that shows it.
  Json connected() {
    Json first = read_until(state_named("CorrectDeviceConnected"));
    seen = {first};
    return first;
  }
  // Every record read since the device was shown connected still shows it.
  void expect_always_connected() {
    for (const Json& record : seen) {
      ASSERT_TRUE(state_named("CorrectDeviceConnected")(record))
          << record["device_connection_status"].dump();
    }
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

  std::vector<Json> seen; // every record read through the helpers above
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

// The device stops reading for 30 s while a browser sends 12 commands a
// second. The pty takes about 20 KB from the program (some 220 frames of 92
// bytes) before its writes find no room, so the 360 frames overrun it and the
// writes really wait, for the last ten seconds or so of the stall; at most
// about 140 commands wait in the queue meanwhile, below its bound, so every
// command is accepted, which its push shows. An echo from the device after
// each command ends the serial loop's pass at once, so the program takes
// commands as they come instead of one per read time-out, and it reads the
// device's frames while its own wait.
TEST_F(CommandQueueTest, ADeviceThatStopsReadingForAWhileIsWaitedForAndGetsEveryCommandInOrder) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  expect_request();
  ASSERT_FALSE(HasFatalFailure());
  connected();
  ASSERT_FALSE(HasFailure());

  constexpr int kCommands = 360;
  constexpr auto kSpacing = std::chrono::microseconds(1000000 / 12);
  ASSERT_TRUE(device().stop_reading_for(30));
  const auto began = std::chrono::steady_clock::now();
  for (int n = 1; n <= kCommands; ++n) {
    std::this_thread::sleep_until(began + (n - 1) * kSpacing);
    send_accepted(n);
    ASSERT_FALSE(HasFailure()) << "command " << n << " was not accepted";
    end_pass();
    ASSERT_FALSE(HasFatalFailure());
  }
  auto resumed = device().next_event("reading_resumed", 20000ms);
  ASSERT_TRUE(resumed) << resumed.error();

  // Every accepted command arrives once, whole and in order.
  for (int n = 1; n <= kCommands; ++n) {
    expect_command(n);
    ASSERT_FALSE(HasFatalFailure()) << "command " << n;
    follow_take(n);
    ASSERT_FALSE(HasFailure());
    end_pass();
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(device().events("frame").size(), static_cast<std::size_t>(kCommands) + 1);
  // The session held throughout: the device is shown connected, during the
  // stall and once the queue is empty.
  EXPECT_TRUE(seen.back()["cmd_queue"].empty());
  expect_always_connected();
  // The stall was real: when the device read again, the line had no room left.
  EXPECT_TRUE((*resumed)["full"]) << "the line never filled up, so no write waited: "
                                  << (*resumed)["waiting"] << " bytes waited";
}

// The device stops reading until the line is full and a frame waits, and is
// then unplugged: the session ends as for any failure of the line, and the
// waiting command goes first, whole, to the device that comes back.
TEST_F(CommandQueueTest, TheCommandWaitingWhenTheDeviceIsUnpluggedGoesToTheDeviceThatComesBack) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  expect_request();
  ASSERT_FALSE(HasFatalFailure());
  const Json first_reply = connected();
  ASSERT_FALSE(HasFailure());

  // The first command still reaches the device, which tells the size of a
  // command's frame (all alike: their intensities take two bytes).
  int sent = 1;
  send_accepted(sent);
  ASSERT_FALSE(HasFailure());
  auto first_frame = device().next_frame();
  ASSERT_TRUE(first_frame) << first_frame.error();
  const std::size_t frame_bytes = 3 + (*first_frame)["hex"].get<std::string>().size() / 2;
  end_pass();
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(device().stop_reading());
  auto line = device().line();
  ASSERT_TRUE(line) << line.error();
  // What a fresh pty holds; one that has carried traffic holds a few hundred
  // bytes more.
  const std::size_t room = (*line)["room"].get<std::size_t>() + 1024;
  // The program writes a frame as far as the line has room for it; given
  // more frames than the line holds, it is left with one that waits.
  while (static_cast<std::size_t>(sent - 1) * frame_bytes <= room) {
    send_accepted(++sent);
    ASSERT_FALSE(HasFailure()) << "command " << sent;
    end_pass();
    ASSERT_FALSE(HasFatalFailure());
  }
  // Two more: the program takes the first unless a frame waits already, and
  // then takes nothing more.
  for (int i = 0; i < 2; ++i) {
    send_accepted(++sent);
    ASSERT_FALSE(HasFailure()) << "command " << sent;
  }
  const std::size_t all_accepted = seen.size() - 1; // the record that shows the last one

  // The session holds and still reads: replies sent now are taken in. Each
  // pass handles one frame, so a pass begins between the two replies, and by
  // the second a frame waits.
  double replied_before = first_reply["device_connection_status"]["when"];
  for (int reply = 1; reply <= 2; ++reply) {
    ASSERT_TRUE(device().send_info());
    const Json restamped = read_until([&](const Json& record) {
      return state_named("CorrectDeviceConnected")(record) &&
             record["device_connection_status"]["when"] > replied_before;
    });
    ASSERT_FALSE(HasFailure()) << "the session did not read reply " << reply;
    replied_before = restamped["device_connection_status"]["when"];
  }
  expect_always_connected();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(host().program().stderr_text().find("serial error"), std::string::npos);
  ASSERT_FALSE(seen.back()["cmd_queue"].empty()) << "no command waits behind the frame";

  ASSERT_TRUE(device().vanish());
  auto logged = host().program().wait_stderr_line("serial error: ", 5000ms);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_TRUE(logged->starts_with("ERROR:vemo_host_server: serial error: ")) << *logged;
  EXPECT_TRUE(logged->ends_with(", exiting serial loop")) << *logged;
  const Json ended = read_until(state_named("NoDevice"));
  ASSERT_FALSE(HasFailure());
  const std::string text = ended["device_connection_status"]["state"]["NoDevice"];
  EXPECT_TRUE(text.starts_with("Error(TamberError(Error { descr: \"unexpected error during "))
      << text;
  // The command whose frame waited had left the queue while the session ran
  // and is back at its oldest end now, ahead of every later one.
  ASSERT_FALSE(ended["cmd_queue"].empty());
  const int waiting = oldest_queued(ended);
  ASSERT_GT(waiting, 2) << "the line took no frame before it filled up";
  ASSERT_EQ(ended["cmd_queue"].size(), static_cast<std::size_t>(sent - waiting + 1));
  const RecordCheck waiting_taken = [waiting](const Json& record) {
    return record["cmd_queue"].empty() || oldest_queued(record) > waiting;
  };
  EXPECT_TRUE(std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(all_accepted), seen.end(),
                          waiting_taken))
      << "command " << waiting << " was never taken, so it was not put back";

  // What the line held went with the old pty; the device that comes back
  // reads and gets the waiting command first, whole, then every later one in
  // order.
  ASSERT_TRUE(device().resume_reading());
  ASSERT_TRUE(device().come_back());
  expect_request();
  ASSERT_FALSE(HasFatalFailure());
  for (int n = waiting; n <= sent; ++n) {
    expect_command(n);
    ASSERT_FALSE(HasFatalFailure()) << "command " << n;
    end_pass();
    ASSERT_FALSE(HasFatalFailure());
  }
  auto drained = record_until(client(), queue_length_is(0), 20000ms);
  ASSERT_TRUE(drained) << drained.error();
}

} // namespace
} // namespace integration
