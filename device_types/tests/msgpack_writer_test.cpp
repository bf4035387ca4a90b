/*
 * Checks the MessagePack writer and the command encoder against exact bytes. Unsigned numbers must
 * take the shortest form at each size boundary. A map whose entry count differs from its header,
 * or a key, array or map past the fix-form limits, must make finish fail with the named error
 * kind. Each command kind is compared with a hand-built frame, and the lengths of those frames are
 * pinned.
 */
#include "msgpack_writer.hpp"

#include <gtest/gtest.h>

#include "byte_lists.hpp"
#include "device_types/msgpack.hpp"
#include "device_types_printers.hpp"

namespace {

using namespace device_types;
using namespace device_types::testing_bytes;

struct NumberCase {
  std::uint32_t value;
  Bytes expected;
};

class ShortestNumberForm : public testing::TestWithParam<NumberCase> {};

TEST_P(ShortestNumberForm, AtEachBoundary) {
  MsgpackWriter out;
  // finish is called on an rvalue, so each writer yields its bytes once.
  out.unsigned_integer(GetParam().value);
  EXPECT_EQ(std::move(out).finish(), GetParam().expected);
}

// Up to 127 a value is its own byte. Up to 255 it takes 0xCC plus one byte, up to 65535 it takes
// 0xCD plus two, and beyond that 0xCE plus four, high byte first; for example, 256 is 0xCD 0x01
// 0x00.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ShortestNumberForm,
    testing::Values(NumberCase{0, raw({0x00})}, NumberCase{127, raw({0x7F})},
                    NumberCase{128, raw({0xCC, 0x80})}, NumberCase{255, raw({0xCC, 0xFF})},
                    NumberCase{256, raw({0xCD, 0x01, 0x00})},
                    NumberCase{65535, raw({0xCD, 0xFF, 0xFF})},
                    NumberCase{65536, raw({0xCE, 0x00, 0x01, 0x00, 0x00})},
                    NumberCase{4294967295u, raw({0xCE, 0xFF, 0xFF, 0xFF, 0xFF})}));

// The header says 2 while 0, 1 and 3 entries are written. The writer keeps taking calls after the
// mismatch, and the error only comes out of finish, as BadLength.
TEST(MsgpackWriterRefusals, MapEntriesMustMatchTheHeader) {
  for (const std::size_t written : {0, 1, 3}) {
    MsgpackWriter out;
    out.begin_map(2);
    for (std::size_t i = 0; i < written; ++i) {
      out.key("k");
      out.nil();
    }
    out.end_map();
    const auto result = std::move(out).finish();
    ASSERT_FALSE(result) << written;
    EXPECT_EQ(result.error().kind(), CodecErrorKind::BadLength) << written;
  }
}

// A 31-byte key is the longest fixstr and is written as usual. One more byte of key, a 16-element
// array header or a 16-entry map each make finish return TooBig.
TEST(MsgpackWriterRefusals, WhatTheFixFormsCannotHoldIsTooBig) {
  const std::string longest(31, 'k');
  MsgpackWriter fits;
  fits.begin_map(1);
  fits.key(longest);
  fits.nil();
  fits.end_map();
  EXPECT_EQ(std::move(fits).finish(), raw({0x81}) + fixstr(longest) + raw({0xC0}));

  MsgpackWriter long_key;
  long_key.begin_map(1);
  long_key.key(longest + "k");
  long_key.nil();
  long_key.end_map();
  MsgpackWriter big_array;
  big_array.array_header(16);
  MsgpackWriter big_map;
  big_map.begin_map(16);
  big_map.end_map();
  for (auto* writer : {&long_key, &big_array, &big_map}) {
    const auto result = std::move(*writer).finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CodecErrorKind::TooBig);
  }
}

struct CommandCase {
  const char* name;
  ToDevice command;
  Bytes expected;
};

class CommandBytes : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandBytes, AreTheShortestForms) {
  const auto written = write_to_device_msgpack(GetParam().command);
  ASSERT_TRUE(written) << written.error().debug();
  EXPECT_EQ(*written, GetParam().expected);
}

// SetChannel with channel 1's defaults. 0x92 opens [index 0, payload] and 0x86 a six-entry map.
// on_state Off is 0x92 0x00 0xC0, and 1000, 10000 and 100 take 0xCD 0x03 0xE8, 0xCD 0x27 0x10 and
// 0x64.
const Bytes default_channel_one =
    raw({0x92, 0x00, 0x86}) + fixstr("num") + raw({0x01}) + fixstr("on_state") +
    raw({0x92, 0x00, 0xC0}) + fixstr("intensity") + raw({0x01}) + fixstr("pulse_duration_usec") +
    raw({0xCD, 0x03, 0xE8}) + fixstr("pulse_period_usec") + raw({0xCD, 0x27, 0x10}) +
    fixstr("num_pulses") + raw({0x64});

// Channel 3 pulsing: PulseTrainOn is index 2 and 16032 is 0xCD 0x3E 0xA0. 100000 needs the
// four-byte 0xCE form, 200 fits 0xCC, and 65535 still fits 0xCD.
const Bytes channel_three_pulsing =
    raw({0x92, 0x00, 0x86}) + fixstr("num") + raw({0x03}) + fixstr("on_state") +
    raw({0x92, 0x02, 0xC0}) + fixstr("intensity") + raw({0xCD, 0x3E, 0xA0}) +
    fixstr("pulse_duration_usec") + raw({0xCE, 0x00, 0x01, 0x86, 0xA0}) +
    fixstr("pulse_period_usec") + raw({0xCC, 0xC8}) + fixstr("num_pulses") +
    raw({0xCD, 0xFF, 0xFF});

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandBytes,
    testing::Values(CommandCase{"SetChannelDefault", SetChannel{DeviceState::default_state().ch1},
                                default_channel_one},
                    CommandCase{"SetChannelWide",
                                SetChannel{ChannelState{3, OnState::PulseTrainOn, 16032, 100000,
                                                        200, 65535}},
                                channel_three_pulsing},
                    CommandCase{"EchoRequest", EchoRequest{{1, 2, 3, 4, 5, 6, 7, 200}},
                                raw({0x92, 0x01, 0x98, 1, 2, 3, 4, 5, 6, 7, 0xCC, 0xC8})},
                    CommandCase{"Start", Start{1, OnState::PulseTrainOn},
                                raw({0x92, 0x02, 0x82}) + fixstr("channel_num") + raw({0x01}) +
                                    fixstr("next_state") + raw({0x92, 0x02, 0xC0})}),
    [](const auto& info) { return std::string(info.param.name); });

// The 87 bytes are three header bytes, 72 bytes of keys with their one-byte fixstr headers, and 12
// of values. Start's 30 bytes are 3 header bytes, 23 bytes of keys, and 4 of values.
TEST(CommandBytes, LengthsOfTheFixedExamples) {
  EXPECT_EQ(default_channel_one.size(), 87u);
  EXPECT_EQ(channel_three_pulsing.size(), 92u);
  EXPECT_EQ(write_to_device_msgpack(Start{1, OnState::PulseTrainOn})->size(), 30u);
}

// 0xA1 is a one-byte fixstr header, followed by the question mark.
TEST(DeviceInfoRequest, IsTheTextQuestionMark) {
  EXPECT_EQ(Bytes(device_info_request.begin(), device_info_request.end()), raw({0xA1, 0x3F}));
}

} // namespace
