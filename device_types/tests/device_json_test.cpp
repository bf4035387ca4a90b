/*
 * Tests the JSON side of the device types: the writers for channel state, device state, on state
 * and commands, and the channel state reader against both accepted forms and each refusal message.
 * written() runs a writer into a string so outputs compare as text. with_num and with derive
 * variants of the default channel 1 object, and value_refusal and type_refusal build the expected
 * refusal texts. A round trip checks that the reader accepts what the writer produced at extreme
 * values.
 */
#include "device_types/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "device_types_printers.hpp"

namespace {

using namespace device_types;

// Default channel 1 as the writer emits it: fields in declaration order, no spaces. The first
// eight characters are {"num":1, which the substr calls below cut off.
constexpr std::string_view default_channel_one_json =
    R"({"num":1,"on_state":"Off","intensity":1,"pulse_duration_usec":1000,)"
    R"("pulse_period_usec":10000,"num_pulses":100})";

// Each call writes into a fresh string, so the result holds exactly what `write` produced.
std::string written(const std::function<void(platform::json::Writer&)>& write) {
  std::string out;
  platform::json::Writer writer(out);
  write(writer);
  return out;
}

std::string written(const ToDevice& command) {
  return written([&](auto& out) { write_to_device_json(out, command); });
}

TEST(DeviceTypesJsonWriters, ChannelAndDeviceStateInFieldOrder) {
  const auto state = DeviceState::default_state();
  EXPECT_EQ(written([&](auto& out) { write_channel_state_json(out, state.ch1); }),
            default_channel_one_json);
  EXPECT_EQ(written([&](auto& out) {
              write_channel_state_json(
                  out, ChannelState{255, OnState::PulseTrainOn, 65535, 0, 4294967295u, 0});
            }),
            R"({"num":255,"on_state":"PulseTrainOn","intensity":65535,"pulse_duration_usec":0,)"
            R"("pulse_period_usec":4294967295,"num_pulses":0})");
  const std::string device = written([&](auto& out) { write_device_state_json(out, state); });
  // substr(9) drops {"num":1, so channels 2 and 3 reuse the default text after their own num, and
  // the final brace closes the device object.
  EXPECT_EQ(device, R"({"max_intensity":16032,"ch1":)" + std::string(default_channel_one_json) +
                        R"(,"ch2":{"num":2,)" + std::string(default_channel_one_json.substr(9)) +
                        R"(,"ch3":{"num":3,)" + std::string(default_channel_one_json.substr(9)) +
                        "}");
}

// write_on_state_json writes only a key and value, into an object that the caller opens and
// closes.
TEST(DeviceTypesJsonWriters, OnStateAsAMemberUnderTheCallersKey) {
  EXPECT_EQ(written([](auto& out) {
              out.begin_object();
              write_on_state_json(out, "a", OnState::ConstantOn);
              write_on_state_json(out, "b", OnState::Off);
              out.end_object();
            }),
            R"({"a":"ConstantOn","b":"Off"})");
}

TEST(DeviceTypesJsonWriters, CommandsAsOneMemberObjects) {
  EXPECT_EQ(written(SetChannel{DeviceState::default_state().ch1}),
            R"({"SetChannel":)" + std::string(default_channel_one_json) + "}");
  // Echo bytes appear as a plain JSON array of numbers, with 200 written as is.
  EXPECT_EQ(written(EchoRequest{{1, 2, 3, 4, 5, 6, 7, 200}}),
            R"({"EchoRequest":[1,2,3,4,5,6,7,200]})");
  EXPECT_EQ(written(Start{1, OnState::PulseTrainOn}),
            R"({"Start":{"channel_num":1,"next_state":"PulseTrainOn"}})");
}

TEST(DeviceTypesJsonWriters, PushedDeviceStateArrivesWithSortedKeys) {
  // The browser gets every object with its keys in ascending byte order. The
  // push writes the record so in one pass; here the same form comes from
  // reading the written text into a generic value (its objects keep their keys
  // sorted) and writing that again.
  const auto pushed = [](const std::string& text) {
    return platform::json::to_text(nlohmann::json::parse(text));
  };
  const std::string channel_sorted =
      R"("intensity":1,"num":N,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,)"
      R"("pulse_period_usec":10000})";
  std::string expected = "{";
  for (const char n : {'1', '2', '3'}) {
    std::string channel = channel_sorted;
    // The N placeholder takes each channel's digit. Keys inside every channel are sorted too, and
    // max_intensity sorts after ch1 to ch3, so it comes last.
    channel[channel.find('N')] = n;
    expected += "\"ch" + std::string(1, n) + "\":{" + channel + ",";
  }
  expected += R"("max_intensity":16032})";
  EXPECT_EQ(pushed(written(
                [](auto& out) { write_device_state_json(out, DeviceState::default_state()); })),
            expected);
}

// A read must give this channel state, or fail with this message.
using Outcome = std::variant<ChannelState, std::string>;

// name becomes the test's suffix through the generator lambda at the end of the instantiation, so
// it must be a valid test name.
struct ReadCase {
  const char* name;
  std::string text;
  Outcome expected;
};

class ReadChannelStateJson : public testing::TestWithParam<ReadCase> {};

// A refusal is compared through message(). The streamed debug(*result) runs only when the
// assertion fails, which is when a value was read.
TEST_P(ReadChannelStateJson, AcceptsBothFormsAndRefusesWithTheMessage) {
  const auto result = read_channel_state_json(GetParam().text);
  if (const auto* state = std::get_if<ChannelState>(&GetParam().expected)) {
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, *state);
  } else {
    ASSERT_FALSE(result) << debug(*result);
    EXPECT_EQ(result.error().message(), std::get<std::string>(GetParam().expected));
  }
}

// num 1, Off, intensity 1, 1000, 10000 and 100: the state every case equal to one_off must
// produce.
const ChannelState one_off = DeviceState::default_state().ch1;

// The default channel 1 object with `member` in place of the "num" member.
// (Built by appending: g++ 12 at -O3 reports a false -Wrestrict for a literal
// prepended to a temporary string, inside char_traits.)
std::string with_num(std::string_view member) {
  // substr(8) keeps everything from the comma after "num":1, so `member` stands in for that
  // member. For example, with_num("\"Num\":1") gives an object with Num but no num.
  std::string text = "{";
  text += member;
  text += default_channel_one_json.substr(8);
  return text;
}

// The default channel 1 object with one member replaced: `field` gets `value`.
std::string with(std::string_view field, std::string_view value) {
  std::string text(default_channel_one_json);
  std::string quoted_key = "\"";
  quoted_key += field;
  quoted_key += "\":";
  // The value runs up to the next comma or closing brace, so `value` replaces one scalar. For
  // example, with("num", "4") turns "num":1 into "num":4, and callers pass only keys of the
  // default object.
  const auto key = text.find(quoted_key);
  const auto start = key + quoted_key.size();
  const auto end = text.find_first_of(",}", start);
  return text.replace(start, end - start, value);
}

// The form expected for a value of the right type that is out of the field's range, including
// negative numbers.
std::string value_refusal(std::string_view type, std::string_view found) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(type);
}

// The form expected when a value is of the wrong JSON type for the field or record.
std::string type_refusal(std::string_view type, std::string_view found) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(type);
}

// Members may come in any order, and extra members, even nested ones, are ignored. on_state may be
// a bare name or a one-member object with null. An array needs six elements, and a seventh is
// refused as trailing characters. A field given twice is refused, and keys match case-sensitively.
// A num outside 1 to 3 is accepted. Integers are checked against each field's width, and floats,
// strings, booleans, null, arrays and objects are refused by type.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadChannelStateJson,
    testing::Values(
        ReadCase{"Object", std::string(default_channel_one_json), one_off},
        ReadCase{"KeysInAnotherOrder",
                 R"( {"num_pulses":100,"pulse_period_usec":10000,"on_state":"Off",)"
                 R"("pulse_duration_usec":1000,"intensity":1,"num":1} )",
                 one_off},
        ReadCase{"WidestValues",
                 R"({"num":255,"on_state":"ConstantOn","intensity":65535,)"
                 R"("pulse_duration_usec":4294967295,"pulse_period_usec":0,"num_pulses":65535})",
                 ChannelState{255, OnState::ConstantOn, 65535, 4294967295u, 0, 65535}},
        ReadCase{"ExtraMember", with_num(R"("local_pulse_duration":5,"num":1)"), one_off},
        ReadCase{"ExtraNestedMember", with_num(R"("x":[{"a":[1,{"b":null}]},{}],"num":1)"),
                 one_off},
        ReadCase{"NumZeroAndFourAreTheCallersBusiness", with("num", "4"),
                 ChannelState{4, OnState::Off, 1, 1000, 10000, 100}},
        ReadCase{"OnStateAsObject", with("on_state", R"({"PulseTrainOn":null})"),
                 ChannelState{1, OnState::PulseTrainOn, 1, 1000, 10000, 100}},
        ReadCase{"Array", R"([1, "Off", 1, 1000, 10000, 100])", one_off},
        ReadCase{"NumTwice", with_num(R"("num":1,"num":2)"), "duplicate field `num`"},
        ReadCase{"KeyInOtherCase", with_num(R"("Num":1)"), "missing field `num`"},
        ReadCase{"EmptyObject", "{}", "missing field `num`"},
        ReadCase{"NumAlone", R"({"num":1})", "missing field `on_state`"},
        ReadCase{"FiveElements", R"([1,"Off",1,1000,10000])",
                 "invalid length 5, expected tuple of 6 elements"},
        ReadCase{"EmptyArray", "[]", "invalid length 0, expected tuple of 6 elements"},
        ReadCase{"SevenElements", R"([1,"Off",1,1000,10000,100,7])", "trailing characters"},
        ReadCase{"NumTooBig", with("num", "256"), value_refusal("u8", "integer `256`")},
        ReadCase{"NumNegative", with("num", "-1"), value_refusal("u8", "integer `-1`")},
        ReadCase{"IntensityTooBig", with("intensity", "65536"),
                 value_refusal("u16", "integer `65536`")},
        ReadCase{"PeriodTooBig", with("pulse_period_usec", "4294967296"),
                 value_refusal("u32", "integer `4294967296`")},
        ReadCase{"DurationTooBig", with("pulse_duration_usec", "18446744073709551615"),
                 value_refusal("u32", "integer `18446744073709551615`")},
        ReadCase{"PulsesInArrayTooBig", R"([1,"Off",1,1000,10000,65536])",
                 value_refusal("u16", "integer `65536`")},
        ReadCase{"NumWithFraction", with("num", "1.5"), type_refusal("u8", "floating point `1.5`")},
        ReadCase{"NumWithExponent", with("num", "1e2"),
                 type_refusal("u8", "floating point `100.0`")},
        ReadCase{"NumAsString", with("num", R"("1")"), type_refusal("u8", R"(string "1")")},
        ReadCase{"NumAsBoolean", with("num", "true"), type_refusal("u8", "boolean `true`")},
        ReadCase{"NumAsNull", with("num", "null"), type_refusal("u8", "unit value")},
        ReadCase{"PulsesAsArray", with("num_pulses", "[]"), type_refusal("u16", "sequence")},
        ReadCase{"DurationAsObject", with("pulse_duration_usec", "{}"), type_refusal("u32", "map")},
        ReadCase{"OnStateInLowerCase", with("on_state", R"("constanton")"),
                 "unknown variant `constanton`, expected one of `Off`, `ConstantOn`, "
                 "`PulseTrainOn`"},
        ReadCase{"OnStateObjectWithAValue", with("on_state", R"({"PulseTrainOn":1})"),
                 type_refusal("unit", "integer `1`")},
        ReadCase{"OnStateAsNumber", with("on_state", "2"), "expected value"},
        ReadCase{"Null", "null", type_refusal("struct ChannelState", "unit value")},
        ReadCase{"Number", "7", type_refusal("struct ChannelState", "integer `7`")},
        ReadCase{"Text", R"("ch")", type_refusal("struct ChannelState", R"(string "ch")")},
        ReadCase{"SecondValue", std::string(default_channel_one_json) + " {}",
                 "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers all zeros, mixed values and every field at its widest, so the writer's output for each
// width reads back unchanged.
TEST(ReadChannelStateJson, ReadsBackWhatTheWriterWrote) {
  for (const auto& state :
       {ChannelState{0, OnState::Off, 0, 0, 0, 0},
        ChannelState{3, OnState::ConstantOn, 16032, 100000, 200, 65535},
        ChannelState{255, OnState::PulseTrainOn, 65535, 4294967295u, 4294967295u, 65535}}) {
    const std::string text = written([&](auto& out) { write_channel_state_json(out, state); });
    EXPECT_EQ(read_channel_state_json(text), state) << text;
  }
}

// Only exact spelling matches: lower case, a trailing space, empty text and a prefix are each
// refused with the same message listing the three names.
TEST(OnStateFromJsonName, ExactNamesOnly) {
  EXPECT_EQ(on_state_from_json_name("Off"), OnState::Off);
  EXPECT_EQ(on_state_from_json_name("ConstantOn"), OnState::ConstantOn);
  EXPECT_EQ(on_state_from_json_name("PulseTrainOn"), OnState::PulseTrainOn);
  for (const std::string_view name : {"off", "Off ", "", "PulseTrain"}) {
    EXPECT_EQ(on_state_from_json_name(name).error(),
              "unknown variant `" + std::string(name) +
                  "`, expected one of `Off`, `ConstantOn`, `PulseTrainOn`");
  }
}

// A known key gives its field position, and any other key gives 6, the field count, including case
// or spacing variants and the empty key.
TEST(ChannelStateFieldIndex, KeysInFieldOrderAndSixForTheRest) {
  const std::pair<std::string_view, std::size_t> cases[] = {{"num", 0},
                                                            {"on_state", 1},
                                                            {"intensity", 2},
                                                            {"pulse_duration_usec", 3},
                                                            {"pulse_period_usec", 4},
                                                            {"num_pulses", 5},
                                                            {"Num", 6},
                                                            {"num ", 6},
                                                            {"", 6}};
  for (const auto& [key, index] : cases) {
    EXPECT_EQ(channel_state_field_index(key), index) << key;
  }
}

} // namespace
