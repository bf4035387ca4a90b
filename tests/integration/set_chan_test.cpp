// The "set_chan" command from a browser to the device: the record changes and
// the command is queued in one push, the device receives it byte for byte,
// commands queued while the device is away reach it oldest first, and refused
// commands change nothing.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test.hpp"
#include "host_under_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

const std::string kPrinted = "new channel state received: ";

// The SetChannel payload for the six field values, each given as the hex of
// its MessagePack form; the keys are the field names as short texts.
std::string set_channel_hex(const std::array<std::string, 6>& values) {
  static const std::array<std::string, 6> keys = {
      "num", "on_state", "intensity", "pulse_duration_usec", "pulse_period_usec", "num_pulses"};
  std::string hex = "920086";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hex += to_hex(std::string(1, static_cast<char>(0xA0 + keys[i].size())) + keys[i]) + values[i];
  }
  return hex;
}

// A channel state as the fake device reports the SetChannel it decoded.
Json as_received(const Json& state) {
  static const std::map<std::string, int> on_states = {
      {"Off", 0}, {"ConstantOn", 1}, {"PulseTrainOn", 2}};
  Json fields = state;
  fields["on_state"] = Json::array({on_states.at(state["on_state"]), nullptr});
  return Json::array({0, fields});
}

Json with_channel(const Json& state) {
  Json device = default_device();
  device["ch" + std::to_string(state["num"].get<int>())] = state;
  return device;
}

Json set_channel(const Json& state) {
  return {{"SetChannel", state}};
}

class SetChanTest : public HostTest {
protected:
  // As HostTest::start, then takes the first push.
  void start(HostOptions options = {}) {
    HostTest::start(std::move(options));
    if (HasFatalFailure()) {
      return;
    }
    auto first = next_record(*client_, 5000ms);
    ASSERT_TRUE(first) << first.error();
  }
  void send(const Json& args) {
    auto sent = client_->send_text(set_chan_command(args), 5000ms);
    ASSERT_TRUE(sent) << sent.error();
  }
};

struct AcceptedCase {
  const char* label;
  friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.label; }
  Json args;
  Json state;          // as the record shows it
  std::string printed; // the debug text printed on standard output
  std::string payload; // hex of what the device receives
};

class AcceptedTest : public SetChanTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedTest, ChangesTheChannelAndQueuesTheCommandThatTheDeviceReceives) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  auto request = host().device().next_frame();
  ASSERT_TRUE(request) << request.error();
  ASSERT_EQ((*request)["kind"], "info_request");

  send(GetParam().args);
  // The new channel state and its queued command come in one push.
  auto queued = record_until(client(), queue_length_is(1), 5000ms);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ((*queued)["device"], with_channel(GetParam().state));
  EXPECT_EQ((*queued)["cmd_queue"], Json::array({set_channel(GetParam().state)}));

  auto printed = host().program().wait_stdout_line(kPrinted, 5000ms);
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(*printed, kPrinted + GetParam().printed);

  auto frame = host().device().next_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)["kind"], "SetChannel");
  EXPECT_EQ((*frame)["hex"], GetParam().payload);

  auto sent = record_until(client(), queue_length_is(0), 5000ms);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["device"], with_channel(GetParam().state));
}

INSTANTIATE_TEST_SUITE_P(
    States, AcceptedTest,
    ::testing::Values(
        AcceptedCase{"channel_2_as_an_object",
                     channel_state(2, "ConstantOn", 5000, 100000, 200, 65535),
                     channel_state(2, "ConstantOn", 5000, 100000, 200, 65535),
                     "ChannelState { num: 2, on_state: ConstantOn, intensity: 5000, "
                     "pulse_duration_usec: 100000, pulse_period_usec: 200, num_pulses: 65535 }",
                     set_channel_hex({"02", "9201c0", "cd1388", "ce000186a0", "ccc8", "cdffff"})},
        AcceptedCase{"channel_3_as_an_array",
                     Json::array({3, "PulseTrainOn", 16032, 100000, 200, 65535}),
                     channel_state(3, "PulseTrainOn", 16032, 100000, 200, 65535),
                     "ChannelState { num: 3, on_state: PulseTrainOn, intensity: 16032, "
                     "pulse_duration_usec: 100000, pulse_period_usec: 200, num_pulses: 65535 }",
                     set_channel_hex({"03", "9202c0", "cd3ea0", "ce000186a0", "ccc8", "cdffff"})},
        // The value it already has, with an unknown key: still queued and sent.
        AcceptedCase{"channel_1_unchanged_with_an_unknown_key",
                     [] {
                       Json args = default_channel(1);
                       args["colour"] = "red";
                       return args;
                     }(),
                     default_channel(1),
                     "ChannelState { num: 1, on_state: Off, intensity: 1, "
                     "pulse_duration_usec: 1000, pulse_period_usec: 10000, num_pulses: 100 }",
                     set_channel_hex({"01", "9200c0", "01", "cd03e8", "cd2710", "64"})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SetChanTest, CommandsQueuedWhileTheDeviceIsAwayReachItOldestFirst) {
  start({.device_absent = true});
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<Json> states = {channel_state(1, "ConstantOn", 10, 1000, 10000, 100),
                                    channel_state(1, "ConstantOn", 20, 1000, 10000, 100),
                                    channel_state(3, "PulseTrainOn", 30, 500, 2000, 7)};
  for (const Json& state : states) {
    send(state);
  }
  auto queued = record_until(client(), queue_length_is(3), 5000ms);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ((*queued)["cmd_queue"],
            Json::array({set_channel(states[2]), set_channel(states[1]), set_channel(states[0])}));
  Json device = default_device();
  device["ch1"] = states[1];
  device["ch3"] = states[2];
  EXPECT_EQ((*queued)["device"], device);

  ASSERT_TRUE(host().device().come_back());
  auto request = host().device().next_frame();
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ((*request)["kind"], "info_request");
  for (const Json& state : states) {
    auto frame = host().device().next_frame();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ((*frame)["kind"], "SetChannel");
    EXPECT_EQ((*frame)["message"], as_received(state)) << (*frame).dump();
  }
  // Every removal is pushed: the queue shrinks one by one.
  auto records = records_until(client(), queue_length_is(0), 5000ms);
  ASSERT_TRUE(records) << records.error();
  std::vector<std::size_t> lengths;
  for (const Json& record : *records) {
    if (lengths.empty() || lengths.back() != record["cmd_queue"].size()) {
      lengths.push_back(record["cmd_queue"].size());
    }
  }
  EXPECT_EQ(std::vector<std::size_t>(lengths.end() - std::min<std::size_t>(3, lengths.size()),
                                     lengths.end()),
            (std::vector<std::size_t>{2, 1, 0}));
}

struct RefusedCase {
  const char* label;
  friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.label; }
  Json args;
  std::string printed; // the debug text printed, empty when nothing is
  std::string logged;  // the beginning of the error line logged
};

class RefusedTest : public SetChanTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, ChangesNothing) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  send(GetParam().args);
  // A valid command after it, on the same connection, is handled after it.
  const Json after = channel_state(2, "ConstantOn", 77, 1000, 10000, 100);
  send(after);
  auto records = records_until(
      client(), [](const Json& record) { return record["device"]["ch2"]["intensity"] == 77; },
      5000ms);
  ASSERT_TRUE(records) << records.error();
  for (std::size_t i = 0; i + 1 < records->size(); ++i) {
    EXPECT_EQ((*records)[i]["device"], default_device()) << (*records)[i].dump();
    EXPECT_EQ((*records)[i]["cmd_queue"], Json::array()) << (*records)[i].dump();
  }
  EXPECT_EQ(records->back()["device"], with_channel(after));
  EXPECT_EQ(records->back()["cmd_queue"], Json::array({set_channel(after)}));

  auto logged = host().program().wait_stderr_line(GetParam().logged, 5000ms);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_TRUE(logged->starts_with(GetParam().logged)) << *logged;

  std::vector<std::string> expected_lines;
  if (!GetParam().printed.empty()) {
    expected_lines.push_back(kPrinted + GetParam().printed);
  }
  expected_lines.push_back(kPrinted + "ChannelState { num: 2, on_state: ConstantOn, intensity: 77, "
                                      "pulse_duration_usec: 1000, pulse_period_usec: 10000, "
                                      "num_pulses: 100 }");
  for (const std::string& expected : expected_lines) {
    auto printed = host().program().wait_stdout_line(kPrinted, 5000ms);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(*printed, expected);
  }
}

const std::string kParsing = "ERROR:vemo_host_server: parsing JSON: ";

// A browser's message is quoted within the error line, cut to its first few
// hundred bytes; with a message pattern set, a 60 KB argument is matched and
// written as that bounded line, and the program goes on.
TEST_F(SetChanTest, ALongArgumentUnderALogPatternIsMatchedAndTheProgramGoesOn) {
  start({.env = {{"VEMO_LOG", "error/g.*zzz"}}});
  ASSERT_FALSE(HasFatalFailure());
  const std::string long_text(60000, 'g');
  send(Json(long_text));         // logged line does not match: not written
  send(Json("zzz" + long_text)); // matches: written
  const Json after = channel_state(2, "ConstantOn", 77, 1000, 10000, 100);
  send(after);
  auto changed = record_until(
      client(), [](const Json& record) { return record["device"]["ch2"]["intensity"] == 77; },
      5000ms);
  ASSERT_TRUE(changed) << changed.error();
  auto logged = host().program().wait_stderr_line(kParsing, 5000ms);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_EQ(*logged, kParsing + "invalid type: string \"zzz" + std::string(256 - 3, 'g') +
                         "... [cut: 60003 bytes in all]\", expected struct ChannelState at line 1 "
                         "column 60005");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedTest,
    ::testing::Values(
        RefusedCase{"num_0", channel_state(0, "ConstantOn", 7, 1000, 10000, 100),
                    "ChannelState { num: 0, on_state: ConstantOn, intensity: 7, "
                    "pulse_duration_usec: 1000, pulse_period_usec: 10000, num_pulses: 100 }",
                    "ERROR:kiv_backend: callback failed"},
        RefusedCase{"num_4", channel_state(4, "Off", 1, 1000, 10000, 100),
                    "ChannelState { num: 4, on_state: Off, intensity: 1, "
                    "pulse_duration_usec: 1000, pulse_period_usec: 10000, num_pulses: 100 }",
                    "ERROR:kiv_backend: callback failed"},
        RefusedCase{"null", nullptr, "", kParsing},
        RefusedCase{"empty_object", Json::object(), "", kParsing + "missing field `num`"},
        RefusedCase{"num_256", channel_state(256, "Off", 1, 1000, 10000, 100), "",
                    kParsing + "invalid value: integer `256`"},
        RefusedCase{"unknown_on_state", channel_state(1, "Blinking", 1, 1000, 10000, 100), "",
                    kParsing + "unknown variant `Blinking`"},
        RefusedCase{"state_as_json_text", Json(default_channel(1).dump()), "",
                    kParsing + "invalid type: string"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace integration
