// The program's record as the browsers receive it.
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kiv_backend/store_message.hpp"
#include "vemo_host_server/store_type.hpp"

namespace {

using vemo_host_server::StoreType;

// Every test starts from this record. Both times are fixed so the expected text does not depend on
// the clock that StoreType::initial reads.
StoreType at_start() {
  StoreType record = StoreType::initial("/dev/vemoled");
  record.device_connection_status.when = 12.25;
  record.host_time = 12.5;
  return record;
}

// Gives the expected JSON of one channel at its default settings, with keys in alphabetical order.
// Only `num` differs between the three channels; for example, channel(2) yields ..."num":2,...
std::string channel(int num) {
  return R"({"intensity":1,"num":)" + std::to_string(num) +
         R"(,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000})";
}

// The record goes out as the only element of callback_args, inside a command that names the
// callback set_server_store. Keys at every level are sorted, which is why cmd_queue comes before
// device and host_time comes last.
TEST(StorePush, TheStartUpRecordIsSentWithEveryObjectsKeysSorted) {
  const std::string expected =
      R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":)" +
      channel(1) + R"(,"ch2":)" + channel(2) + R"(,"ch3":)" + channel(3) +
      R"(,"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})";
  EXPECT_EQ(kiv_backend::serialize_store_message(at_start()), expected);
}

// A queued command appears as an object whose one key is the command kind's name. A NaN time
// becomes null, because JSON has no NaN.
TEST(StorePush, AQueuedCommandAndANaNTimeAsTheBrowserSeesThem) {
  StoreType record = at_start();
  // Queues a copy of channel 2's current state, so the expected queue entry is exactly channel(2).
  record.cmd_queue.push_back(device_types::SetChannel{record.device.ch2});
  record.host_time = std::numeric_limits<double>::quiet_NaN();
  const auto message = kiv_backend::serialize_store_message(record);
  ASSERT_TRUE(message);
  // Only the queue part of the message is searched for. The whole message is streamed out when the
  // search fails.
  EXPECT_NE(message->find(R"("cmd_queue":[{"SetChannel":)" + channel(2) + "}]"), std::string::npos)
      << *message;
  // host_time is the last key of the sorted record. Its null is therefore followed only by the
  // closing brackets of the record, the argument array, the command and the outer object.
  EXPECT_TRUE(message->ends_with(R"("host_time":null}]}})")) << *message;
}

// The byte 0xFF can never start a UTF-8 sequence. The serializer therefore returns an error of the
// encoding kind instead of text.
TEST(StorePush, ARecordWhoseTextIsNotUtf8IsAnEncodingError) {
  StoreType record = at_start();
  record.device_file = "/dev/\xff";
  const auto message = kiv_backend::serialize_store_message(record);
  // The streamed text is evaluated only when the assertion fails, which means a message was
  // produced. Dereferencing it there is therefore valid.
  ASSERT_FALSE(message) << *message;
  EXPECT_EQ(message.error().kind(), kiv_backend::ErrorKind::EncodeLibError);
  EXPECT_EQ(message.error().description(), "invalid unicode code point");
}

// The pushed bytes for records that reach every form the message can take:
// each channel mode, both connection states, texts needing escapes and
// non-ASCII text, awkward floats, a queue of every command kind and the
// largest numbers each field holds.
struct PushCase {
  // Used both as the suffix of the generated test name and by PrintTo.
  std::string name;
  // Applied to the at_start() record before it is serialized.
  std::function<void(StoreType&)> change;
  // The complete text expected, byte for byte.
  std::string message;
  // Makes gtest print only the case name instead of the raw bytes of the std::function.
  friend void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }
};

// A change of the record's two times.
std::function<void(StoreType&)> times(double when, double host_time) {
  // Captures both doubles by value, so the returned function stays valid after times() returns.
  return [=](StoreType& r) {
    r.device_connection_status.when = when;
    r.host_time = host_time;
  };
}

class PushedBytes : public testing::TestWithParam<PushCase> {};

// Each case starts from at_start(), applies its change, serializes the record and compares the
// whole text.
TEST_P(PushedBytes, AreExactlyTheMessageText) {
  StoreType record = at_start();
  GetParam().change(record);
  const auto message = kiv_backend::serialize_store_message(record);
  // Shows the error's display text on failure and stops before the message is dereferenced.
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(*message, GetParam().message);
}

using device_types::ChannelState;
using device_types::EchoRequest;
using device_types::OnState;
using device_types::SetChannel;
using device_types::Start;
using vemo_host_server::CorrectDeviceConnected;
using vemo_host_server::NoDevice;

// The float cases fix how numbers are written. The expected texts show -0.0 keeping its sign and
// 1e300 and 1e21 in exponent form. 999999999999999868928.0 becomes 999999999999999900000.0, with
// its shortest digits padded by zeros. 1765848123.123456789 is cut to 1765848123.1234567, and
// -infinity becomes null. The final lambda names each test after its case, so case names must be
// unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Records, PushedBytes,
    testing::
        Values(
            PushCase{
                "Defaults", [](StoreType&) {},
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})"},
            PushCase{
                "EveryOnState",
                [](StoreType& r) {
                  // Sets ch1 to Off even though that is its default, so all three modes appear
                  // side by side.
                  r.device.ch1.on_state = OnState::Off;
                  r.device.ch2.on_state = OnState::ConstantOn;
                  r.device.ch3.on_state = OnState::PulseTrainOn;
                },
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"ConstantOn","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"PulseTrainOn","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})"},
            PushCase{
                "CorrectDeviceConnected",
                [](StoreType& r) { r.device_connection_status.state = CorrectDeviceConnected{""}; }, R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"CorrectDeviceConnected":""},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})"},
            PushCase{
                "NoDeviceWithAnErrorText",
                [](StoreType& r) {
                  // The embedded quotes must come out as \" in the expected text.
                  r.device_connection_status.state =
                      NoDevice{"Error { kind: Io, text: \"no such file\" }"};
                },
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"Error { kind: Io, text: \"no such file\" }"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})"},
            PushCase{
                "TextsWithEscapesAndNonAscii",
                [](StoreType& r) {
                  r.device_file =
                      "/dev/a\"b\\c\nd\te\rf\bg\fh\x01i\x1f/j\x7f\u00e9\u20ac\U0001F600";
                  // Checks that the connection state's text gets the same escaping as the device
                  // file.
                  r.device_connection_status.state = CorrectDeviceConnected{"\u00fc \"q\" \\"};
                },
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"CorrectDeviceConnected":"ü \"q\" \\"},"when":12.25},"device_file":"/dev/a\"b\\c\nd\te\rf\bg\fh\u0001i\u001f/j)"
                "\x7f"
                R"(é€😀","host_time":12.5}]}})"},
            PushCase{
                "NegativeZeroAndLargeFloats", times(-0.0, 1e300),
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":-0.0},"device_file":"/dev/vemoled","host_time":1e300}]}})"},
            PushCase{
                "FloatsAtTheNotationBounds", times(1e21, 999999999999999868928.0),
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":1e21},"device_file":"/dev/vemoled","host_time":999999999999999900000.0}]}})"},
            PushCase{
                "FractionalFloats", times(0.1, 1765848123.123456789),
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":0.1},"device_file":"/dev/vemoled","host_time":1765848123.1234567}]}})"},
            PushCase{
                "TinyAndNonFiniteFloats", times(1.5e-7, -std::numeric_limits<double>::infinity()),
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":1.5e-7},"device_file":"/dev/vemoled","host_time":null}]}})"},
            PushCase{
                "AQueueOfSeveralCommands",
                [](StoreType& r) {
                  // Holds one command of each kind, in an order the message must keep.
                  // ChannelState's fields go in the order num, on_state, intensity,
                  // pulse_duration_usec, pulse_period_usec, num_pulses; for example, 12000 lands
                  // in "intensity" and 250 in "num_pulses". EchoRequest bytes become a plain array
                  // of numbers, and Start becomes an object with channel_num and next_state.
                  r.cmd_queue = {
                      SetChannel{ChannelState{2, OnState::PulseTrainOn, 12000, 500, 10000, 250}},
                      EchoRequest{{0, 1, 2, 127, 128, 200, 254, 255}},
                      Start{3, OnState::ConstantOn},
                      SetChannel{r.device.ch1},
                  };
                },
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[{"SetChannel":{"intensity":12000,"num":2,"num_pulses":250,"on_state":"PulseTrainOn","pulse_duration_usec":500,"pulse_period_usec":10000}},{"EchoRequest":[0,1,2,127,128,200,254,255]},{"Start":{"channel_num":3,"next_state":"ConstantOn"}},{"SetChannel":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000}}],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})"},
            PushCase{
                "MaximumIntegers",
                [](StoreType& r) {
                  // Uses the largest 8-, 16- and 32-bit unsigned values. The expected text shows
                  // them written as plain integers, never in exponent form.
                  const ChannelState max{255,         OnState::PulseTrainOn, 65535,
                                         4294967295u, 4294967295u,           65535};
                  r.device.max_intensity = 65535;
                  r.device.ch3 = max;
                  // The same maximal state appears both in the device and in the queue. The
                  // queue's Start uses the largest channel number.
                  r.cmd_queue = {SetChannel{max}, Start{255, OnState::Off}};
                },
                R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[{"SetChannel":{"intensity":65535,"num":255,"num_pulses":65535,"on_state":"PulseTrainOn","pulse_duration_usec":4294967295,"pulse_period_usec":4294967295}},{"Start":{"channel_num":255,"next_state":"Off"}}],"device":{"ch1":{"intensity":1,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},"ch3":{"intensity":65535,"num":255,"num_pulses":65535,"on_state":"PulseTrainOn","pulse_duration_usec":4294967295,"pulse_period_usec":4294967295},"max_intensity":65535},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})"}),
    [](const auto& info) { return info.param.name; });

} // namespace
