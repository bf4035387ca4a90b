// Device sessions seen from both ends of the line: the information request
// and the versions the program accepts, the frames that end a session or are
// ignored, how much of a long value in such a frame the log and the status
// quote, and a device that vanishes and comes back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host_test.hpp"
#include "host_under_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Json kConnected = {{"CorrectDeviceConnected", ""}};

// The debug text of a session's error as the status shows it, given the
// debug text of its kind.
std::string session_error(const std::string& kind) {
  return "Error(" + kind + ", State { next_error: None, backtrace: None })";
}

Json no_device(const std::string& kind) {
  return {{"NoDevice", session_error(kind)}};
}

double when_of(const Json& record) {
  return record["device_connection_status"]["when"].get<double>();
}

std::string status_text(const Json& record) {
  const Json& state = record["device_connection_status"]["state"];
  return state.begin().value().get<std::string>();
}

RecordCheck stamped_after(double when, RecordCheck check) {
  return [when, check](const Json& record) { return check(record) && when_of(record) > when; };
}

class DeviceSessionTest : public HostTest {
protected:
  // Waits for a record whose status passes `check`.
  Json status_reached(const RecordCheck& check) {
    auto record = record_until(client(), check, 5000ms);
    EXPECT_TRUE(record) << record.error();
    return record ? *record : Json();
  }

  // Sends `echo` and then another reply: the records pushed until the status
  // the reply stamps after `connected`. The echo must leave the framing intact
  // for that reply to be read in the same session.
  std::vector<Json> records_through_echo(const Json& connected,
                                         const std::array<std::uint8_t, 8>& echo) {
    EXPECT_TRUE(device().send_echo(echo));
    EXPECT_TRUE(device().send_info());
    auto records =
        records_until(client(), stamped_after(when_of(connected), state_is(kConnected)), 5000ms);
    EXPECT_TRUE(records) << records.error();
    return records ? *records : std::vector<Json>();
  }
};

struct ReplyCase {
  const char* label;
  friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.label; }
  FakeDeviceOptions device;
  Json state; // the status the reply leads to
};

class ReplyTest : public DeviceSessionTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, StatusFollowsTheVersionsInTheReply) {
  start({.device = GetParam().device});
  auto request = device().next_frame();
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ((*request)["kind"], "info_request");
  EXPECT_EQ((*request)["hex"], "a13f");

  const Json reached = status_reached(state_is(GetParam().state));
  if (HasFailure() || GetParam().state == kConnected) {
    return;
  }
  // A refused reply ends the session; a second later a new session opens
  // the port afresh and asks again.
  const auto ended_at = Clock::now();
  auto again = device().next_frame(5000ms);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["kind"], "info_request");
  EXPECT_GE(Clock::now() - ended_at, 500ms) << "asked again without pausing";
  // The same reply ends that session too, and the status is stamped anew.
  status_reached(stamped_after(when_of(reached), state_is(GetParam().state)));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"expected_versions", {}, kConnected},
        ReplyCase{"expected_versions_as_an_array", {.array_form = true}, kConnected},
        ReplyCase{"info_version_2",
                  {.meta = 2},
                  no_device(R"x(Msg("wrong USB device info version: 2 (expected 1)"))x")},
        ReplyCase{"device_version_9",
                  {.v = 9},
                  no_device(R"x(Msg("wrong USB device version: 9 (expected 8)"))x")},
        ReplyCase{"both_wrong_reports_the_info_version",
                  {.meta = 0, .v = 9},
                  no_device(R"x(Msg("wrong USB device info version: 0 (expected 1)"))x")}),
    [](const auto& info) { return std::string(info.param.label); });

struct EndingFrame {
  const char* label;
  friend void PrintTo(const EndingFrame& c, std::ostream* out) { *out << c.label; }
  std::string payload;
  std::string codec_error; // the debug text of the decoder's error
};

class EndingFrameTest : public DeviceSessionTest,
                        public ::testing::WithParamInterface<EndingFrame> {};

TEST_P(EndingFrameTest, EndsTheSessionWithTheDecodersError) {
  start();
  const Json connected = status_reached(state_is(kConnected));
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(device().send_frame(GetParam().payload));
  const Json ended =
      status_reached(state_is(no_device("MessagePackError(" + GetParam().codec_error + ")")));
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(when_of(ended), when_of(connected));
  // The next session finds the device again.
  status_reached(stamped_after(when_of(ended), state_is(kConnected)));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EndingFrameTest,
    ::testing::Values(EndingFrame{"empty", "", "EndOfStream"},
                      // {"meta": 1, "v": 8}: without its name it is no information reply.
                      EndingFrame{"information_reply_without_name", "\x82\xA4meta\x01\xA1v\x08",
                                  R"(Other("invalid type: map, expected a tuple of size 1"))"},
                      EndingFrame{
                          "nil", "\xC0",
                          R"(Other("invalid type: unit value, expected a tuple of size 1"))"}),
    [](const auto& info) { return std::string(info.param.label); });

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

// A device that sends a 60,000-byte value is quoted as a browser is: the
// value cut to its first 256 bytes and the mark, the refusal's own words
// whole. Both places that show the session's error stay small: the log line
// and the status that every browser is sent once a second until the device
// answers again.
TEST_F(DeviceSessionTest, ALongValueFromTheDeviceIsQuotedCutInTheLogAndTheStatus) {
  const std::string length = "\xEA\x60"; // 60,000, most significant byte first
  const std::string cut = "... [cut: 60000 bytes in all]";
  const std::vector<EndingFrame> frames = {
      {"a long text", "\xDA" + length + std::string(60000, 'd'),
       R"(Other("invalid type: string \")" + std::string(256, 'd') + cut +
           R"(\", expected a tuple of size 1"))"},
      // Every byte is escaped, once in the refusal and once more in the error's debug text.
      {"a long text of bytes that are escaped", "\xDA" + length + std::string(60000, '\x1b'),
       R"(Other("invalid type: string \")" + repeated(R"(\\u{1b})", 256) + cut +
           R"(\", expected a tuple of size 1"))"},
      // "€" is three bytes: the cut keeps whole characters.
      {"a long text as the echo's payload",
       std::string("\x92\x00\xDA", 3) + length + repeated("\u20ac", 20000),
       R"(Other("invalid type: string \")" + repeated("\u20ac", 85) + cut +
           R"(\", expected an array of length 8"))"},
      {"long bytes", "\xC5" + length + std::string(60000, '\x07'),
       R"(Other("invalid type: byte array, expected a tuple of size 1"))"},
  };
  start();
  Json connected = status_reached(state_is(kConnected));
  ASSERT_FALSE(HasFailure());
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.label);
    ASSERT_TRUE(device().send_frame(frame.payload));
    const std::string text = session_error("MessagePackError(" + frame.codec_error + ")");
    auto ended =
        record_until(client(), stamped_after(when_of(connected), state_named("NoDevice")), 5000ms);
    ASSERT_TRUE(ended) << ended.error();
    auto logged = host().program().wait_stderr_line("Error(MessagePackError(", 5000ms);
    ASSERT_TRUE(logged) << logged.error();
    // An idle push without the device's value is about 650 bytes.
    const std::size_t pushed = ended->dump().size();
    EXPECT_LT(pushed, 4096u) << "record of " << pushed << " bytes";
    EXPECT_LT(logged->size(), 4096u) << "log line of " << logged->size() << " bytes";
    if (HasFailure()) {
      return;
    }
    EXPECT_EQ(status_text(*ended), text);
    EXPECT_EQ(*logged, "ERROR:vemo_host_server: " + text);
    // The next session finds the device again.
    connected = status_reached(stamped_after(when_of(*ended), state_is(kConnected)));
    ASSERT_FALSE(HasFailure());
  }
}

TEST_F(DeviceSessionTest, EchoResponseIsIgnoredAndTheSessionGoesOn) {
  start();
  const Json connected = status_reached(state_is(kConnected));
  ASSERT_FALSE(HasFailure());
  // A reply sent after the echo is read after it, in the same session.
  const std::vector<Json> records = records_through_echo(connected, {1, 2, 3, 4, 5, 6, 7, 200});
  ASSERT_FALSE(HasFailure());
  for (const Json& record : records) {
    EXPECT_EQ(record["device_connection_status"]["state"], kConnected) << record.dump();
    EXPECT_EQ(record["device"], default_device()) << record.dump();
    EXPECT_EQ(record["cmd_queue"], Json::array()) << record.dump();
  }
  // Events come in order: a new session's request would come before this answer.
  ASSERT_TRUE(device().set_silent(false));
  EXPECT_EQ(device().events("frame").size(), 1u) << "the port was opened again";
}

// A line that starts with software flow control and 8th-bit stripping on, as
// a new terminal may: the program must pass every byte through unchanged, both
// ways, or XON/XOFF bytes in frames vanish and stop its output.
TEST_F(DeviceSessionTest, EveryByteCrossesALineThatHadSoftwareFlowControl) {
  // The reply's payload is 19 (0x13) bytes long and holds 0x11 and bytes above
  // 0x7F; the frame starts with 0xFF.
  start({.device = {.name = "\x11\xC3\xA9", .flow_control_line = true}});
  const Json connected = status_reached(state_is(kConnected));
  ASSERT_FALSE(HasFailure());
  auto answered = device().next_event("answered");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["hex"],
            "ff1300" + to_hex("\x83\xA4meta\x01\xA4name\xA3\x11\xC3\xA9\xA1v\x08"));

  // An echo made of flow-control bytes and high bytes leaves the framing intact:
  // the reply after it is read in the same session.
  const std::vector<Json> records =
      records_through_echo(connected, {0x11, 0x13, 0x80, 0xFF, 0x13, 0x11, 0x7F, 0x93});
  ASSERT_FALSE(HasFailure());
  for (const Json& record : records) {
    EXPECT_EQ(record["device_connection_status"]["state"], kConnected) << record.dump();
  }

  // After all those 0x13 bytes the program's output still flows, and its own
  // 0x11 and 0x13 bytes reach the device.
  const Json state = channel_state(2, "ConstantOn", 0x1113, 1000, 10000, 0x13);
  auto sent = client().send_text(set_chan_command(state), 5000ms);
  ASSERT_TRUE(sent) << sent.error();
  auto request = device().next_frame();
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ((*request)["kind"], "info_request");
  auto command = device().next_frame();
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ((*command)["kind"], "SetChannel");
  Json fields = state;
  fields["on_state"] = Json::array({1, nullptr});
  EXPECT_EQ((*command)["message"], Json::array({0, fields}));
  EXPECT_EQ(device().events("frame").size(), 2u) << "the port was opened again";
}

TEST_F(DeviceSessionTest, VanishedDeviceIsLoggedAndRetriedEverySecondUntilItComesBack) {
  start();
  status_reached(state_is(kConnected));
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(device().vanish());

  auto logged = host().program().wait_stderr_line("serial error: ", 5000ms);
  ASSERT_TRUE(logged) << logged.error();
  EXPECT_TRUE(logged->starts_with("ERROR:vemo_host_server: serial error: ")) << *logged;
  EXPECT_TRUE(logged->ends_with(", exiting serial loop")) << *logged;
  // The supervisor logs the session's error as its debug text.
  auto supervisor = host().program().wait_stderr_line("Error(TamberError(", 5000ms);
  ASSERT_TRUE(supervisor) << supervisor.error();
  EXPECT_TRUE(supervisor->starts_with("ERROR:vemo_host_server: Error(TamberError(Error { descr: "))
      << *supervisor;

  Json lost = status_reached(state_named("NoDevice"));
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(status_text(lost).starts_with("Error(TamberError(Error { descr: ")) << lost.dump();
  EXPECT_EQ("ERROR:vemo_host_server: " + status_text(lost), *supervisor);
  // With the path gone every later session fails at the open, a second apart.
  for (int session = 0; session < 2; ++session) {
    const Json again = status_reached(stamped_after(when_of(lost), state_named("NoDevice")));
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(status_text(again).starts_with("Error(SerialError(")) << again.dump();
    EXPECT_GE(when_of(again) - when_of(lost), 0.9) << "retried without pausing";
    lost = again;
  }

  ASSERT_TRUE(device().come_back());
  status_reached(stamped_after(when_of(lost), state_is(kConnected)));
}

} // namespace
} // namespace integration
