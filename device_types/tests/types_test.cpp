/*
 * Checks the plain device types: the default state's channel values, and that set_channel replaces
 * exactly the channel its num names and refuses any other. It also checks the debug texts of
 * states, commands and messages, and MyError's description, display, debug and equality.
 */
#include "device_types/types.hpp"

#include <gtest/gtest.h>

#include "device_types/my_error.hpp"
#include "device_types_printers.hpp"

namespace {

using namespace device_types;

// Fills ChannelState in field order, so each row reads as num, on_state, intensity, duration,
// period, pulses.
ChannelState channel(std::uint8_t num, OnState on_state, std::uint16_t intensity,
                     std::uint32_t duration, std::uint32_t period, std::uint16_t pulses) {
  return ChannelState{num, on_state, intensity, duration, period, pulses};
}

TEST(DefaultDeviceState, ChannelsDifferOnlyInTheirNumber) {
  const auto state = DeviceState::default_state();
  EXPECT_EQ(state.max_intensity, 16032);
  EXPECT_EQ(state.ch1, channel(1, OnState::Off, 1, 1000, 10000, 100));
  EXPECT_EQ(state.ch2, channel(2, OnState::Off, 1, 1000, 10000, 100));
  EXPECT_EQ(state.ch3, channel(3, OnState::Off, 1, 1000, 10000, 100));
}

// stored is what set_channel must return: true exactly when num is 1, 2 or 3.
struct SetChannelCase {
  ChannelState given;
  bool stored;
};

class SetChannelTest : public testing::TestWithParam<SetChannelCase> {};

// Besides the replaced channel, every field must stay as in the default state, and a refused
// channel must leave the whole state unchanged.
TEST_P(SetChannelTest, ReplacesOnlyTheNamedChannelWhole) {
  const auto& [given, stored] = GetParam();
  const auto before = DeviceState::default_state();
  auto state = before;
  EXPECT_EQ(state.set_channel(given), stored);
  auto expected = before;
  if (stored) {
    (given.num == 1 ? expected.ch1 : given.num == 2 ? expected.ch2 : expected.ch3) = given;
  }
  EXPECT_EQ(state, expected);
}

// Numbers 0, 4 and 255 lie outside 1 to 3 and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SetChannelTest,
    testing::Values(SetChannelCase{channel(1, OnState::ConstantOn, 7, 1, 2, 3), true},
                    SetChannelCase{channel(2, OnState::PulseTrainOn, 500, 20, 40, 9), true},
                    // the widest values pass unclamped
                    SetChannelCase{channel(3, OnState::Off, 65535, 4294967295u, 4294967295u, 65535),
                                   true},
                    SetChannelCase{channel(0, OnState::ConstantOn, 7, 1, 2, 3), false},
                    SetChannelCase{channel(4, OnState::ConstantOn, 7, 1, 2, 3), false},
                    SetChannelCase{channel(255, OnState::ConstantOn, 7, 1, 2, 3), false}));

// Debug texts take the struct form, with the name, then braces holding name: value pairs; an enum
// value prints as its bare name.
TEST(DeviceTypeDebug, ChannelStateInTheStructForm) {
  EXPECT_EQ(debug(DeviceState::default_state().ch1),
            "ChannelState { num: 1, on_state: Off, intensity: 1, pulse_duration_usec: 1000, "
            "pulse_period_usec: 10000, num_pulses: 100 }");
  EXPECT_EQ(debug(channel(3, OnState::PulseTrainOn, 65535, 0, 4294967295u, 7)),
            "ChannelState { num: 3, on_state: PulseTrainOn, intensity: 65535, "
            "pulse_duration_usec: 0, pulse_period_usec: 4294967295, num_pulses: 7 }");
  EXPECT_EQ(debug(OnState::ConstantOn), "ConstantOn");
}

// Byte arrays print as bracketed lists, and a quote inside the name is escaped with a backslash.
TEST(DeviceTypeDebug, CommandsAndMessages) {
  EXPECT_EQ(debug(ToDevice{EchoRequest{{1, 2, 3, 4, 5, 6, 7, 200}}}),
            "EchoRequest([1, 2, 3, 4, 5, 6, 7, 200])");
  EXPECT_EQ(debug(ToDevice{Start{1, OnState::PulseTrainOn}}),
            "Start { channel_num: 1, next_state: PulseTrainOn }");
  EXPECT_EQ(debug(ToDevice{SetChannel{channel(2, OnState::Off, 1, 2, 3, 4)}}),
            "SetChannel(ChannelState { num: 2, on_state: Off, intensity: 1, "
            "pulse_duration_usec: 2, pulse_period_usec: 3, num_pulses: 4 })");
  EXPECT_EQ(debug(FromDevice{EchoResponse{{0, 0, 0, 0, 0, 0, 0, 255}}}),
            "EchoResponse([0, 0, 0, 0, 0, 0, 0, 255])");
  EXPECT_EQ(debug(DeviceInfoResponseV1{1, "a\"b", 8}),
            "DeviceInfoResponseV1 { meta: 1, name: \"a\\\"b\", v: 8 }");
}

// display puts "MyError: " before the description, and debug escapes quotes, newlines and
// backslashes. Two errors built from the same text compare equal.
TEST(MyErrorTexts, DescriptionDisplayAndDebug) {
  const MyError plain("abc");
  EXPECT_EQ(plain.description(), "abc");
  EXPECT_EQ(plain.display(), "MyError: abc");
  EXPECT_EQ(plain.debug(), "MyError { descr: \"abc\" }");
  EXPECT_EQ(plain.cause(), nullptr);

  const MyError escaped("say \"no\"\n\\");
  EXPECT_EQ(escaped.display(), "MyError: say \"no\"\n\\");
  EXPECT_EQ(escaped.debug(), R"(MyError { descr: "say \"no\"\n\\" })");
  EXPECT_EQ(escaped, MyError("say \"no\"\n\\"));
  EXPECT_NE(escaped, plain);
}

} // namespace
