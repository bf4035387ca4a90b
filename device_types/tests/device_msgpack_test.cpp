/*
 * Checks the MessagePack readers for the device's two inbound message shapes against hand-built
 * frames. Each table row pairs a frame, built from the byte helpers, with either the decoded value
 * or the exact debug text of the error. expect_outcome then holds read_device_info or
 * read_from_device to that outcome. The device-info rows cover the map and array forms, key order,
 * wider integer and string headers, skipped unknown values and trailing bytes, and then each
 * refusal in the order the reader meets it. A separate test checks that the decoded name points
 * into the frame itself.
 */
#include "device_types/msgpack.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "byte_lists.hpp"
#include "device_types_printers.hpp"

namespace {

using namespace device_types;
using namespace device_types::testing_bytes;

// What a read must give: the value, or the error in its debug text.
template <typename T> using Outcome = std::variant<T, std::string>;

// Builds the debug text of an Other error with message pasted in as given. Where the real debug
// text escapes quotes, callers must pass them already escaped, as the raw strings holding
// backslash-quote in the tables do.
std::string other(std::string_view message) {
  return "Other(\"" + std::string(message) + "\")";
}

// Holds result to one outcome. A value must be present and equal; otherwise an error must be
// present and print exactly the given debug text. The ASSERTs end the test before the wrong side
// of result is read.
template <typename T, typename E>
void expect_outcome(const std::expected<T, E>& result, const Outcome<T>& expected) {
  if (const auto* value = std::get_if<T>(&expected)) {
    // The streamed message is only built when the assertion fails, so error() is read only when
    // result really holds an error.
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, *value);
  } else {
    // Likewise *result is printed only when the read unexpectedly succeeded, so the dereference
    // always has a value.
    ASSERT_FALSE(result) << testing::PrintToString(*result);
    EXPECT_EQ(result.error().debug(), std::get<std::string>(expected));
  }
}

// A map entry is the key as a fixstr followed by an already encoded value; entry("v", raw({0x08}))
// gives the fixstr for v and then 0x08.
Bytes entry(std::string_view key, const Bytes& value) {
  return fixstr(key) + value;
}
// The three fields in their shortest forms: meta 1 and v 8 as positive fixints, and name as the
// fixstr abc.
const Bytes meta_one = entry("meta", raw({0x01}));
const Bytes name_abc = entry("name", fixstr("abc"));
const Bytes v_eight = entry("v", raw({0x08}));

// name becomes the test's name suffix through the lambda that closes each suite, so it must be
// unique and made only of identifier characters.
struct InfoCase {
  const char* name;
  Bytes frame;
  Outcome<DeviceInfoResponseV1> expected;
};

class ReadDeviceInfo : public testing::TestWithParam<InfoCase> {};

// Each row names the first fault the reader meets while walking the frame; later faults in the
// same frame never show, as the float after the duplicate key in MetaTwice shows.
TEST_P(ReadDeviceInfo, AcceptsTheFormsAndRefusesInStreamOrder) {
  expect_outcome(read_device_info(GetParam().frame), GetParam().expected);
}

// The expected result for most rows: meta 1, name abc, v 8.
const DeviceInfoResponseV1 abc{1, "abc", 8};

// 10000 nested one-element arrays around a 1: deeper than any recursion
// should go.
Bytes deeply_nested() {
  return Bytes(10000, 0x91) + raw({0x01});
}

// 0x83 and 0x93 open a three-entry map and a three-element array; the array form takes meta, name
// and v by position. Wider headers are accepted: 0xD9 str8, 0xC4 and 0xC5 bin, 0xDE map16, 0xDA
// str16, 0xD0 int8, 0xCF uint64. Worked numbers: 0xCD 0x01 0x2C is 300 and fits u16, 0xCD 0x01
// 0x00 is 256 and overflows u8, and 0xCE 0x00 0x01 0x00 0x00 is 65536 and overflows u16. Values
// under unknown keys are skipped whole, yet a float anywhere inside them is still BadType. Lengths
// running past the frame's end give EndOfStream.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadDeviceInfo,
    testing::Values(
        InfoCase{"Map", raw({0x83}) + meta_one + name_abc + v_eight, abc},
        InfoCase{"Array", raw({0x93, 0x01}) + fixstr("abc") + raw({0x08}), abc},
        InfoCase{"MapInAnotherOrder", raw({0x83}) + v_eight + name_abc + meta_one, abc},
        InfoCase{"ExtraKeyWithNestedArray",
                 raw({0x84}) + meta_one +
                     entry("extra", raw({0x92, 0x91, 0x01, 0x81, 0xA1, 'k', 0xC4, 0x01, 0xFF})) +
                     name_abc + v_eight,
                 abc},
        InfoCase{"ExtraKeyWithDeepNesting",
                 raw({0x84}) + entry("deep", deeply_nested()) + meta_one + name_abc + v_eight, abc},
        InfoCase{"KeyAsStr8",
                 raw({0x83, 0xD9, 0x04}) + text("meta") + raw({0x01}) + name_abc + v_eight, abc},
        InfoCase{"KeyAsBin",
                 raw({0x83, 0xC4, 0x04}) + text("meta") + raw({0x01}) + name_abc + v_eight, abc},
        InfoCase{"NameAsBin",
                 raw({0x83}) + meta_one + fixstr("name") + raw({0xC5, 0x00, 0x03}) + text("abc") +
                     v_eight,
                 abc},
        InfoCase{"WideHeadersAndIntegerForms",
                 raw({0xDE, 0x00, 0x03}) + entry("meta", raw({0xD0, 0x01})) +
                     entry("name", raw({0xDA, 0x00, 0x03}) + text("abc")) +
                     entry("v", raw({0xCF, 0, 0, 0, 0, 0, 0, 0, 0x08})),
                 abc},
        InfoCase{"BytesAfterTheValue",
                 raw({0x83}) + meta_one + name_abc + v_eight + raw({0xCB, 0xC1}), abc},
        InfoCase{"ArrayElementsAfterTheThirdUnread",
                 raw({0x94, 0x01}) + fixstr("abc") + raw({0x08, 0xCB}), abc},
        InfoCase{"VersionInTwoBytes",
                 raw({0x83}) + meta_one + name_abc + entry("v", raw({0xCD, 0x01, 0x2C})),
                 DeviceInfoResponseV1{1, "abc", 300}},
        InfoCase{"MetaOutOfRange",
                 raw({0x83}) + entry("meta", raw({0xCD, 0x01, 0x00})) + name_abc + v_eight,
                 other("invalid value: integer `256`, expected u8")},
        InfoCase{"MetaNegative", raw({0x83}) + entry("meta", raw({0xFF})) + name_abc + v_eight,
                 other("invalid value: integer `-1`, expected u8")},
        InfoCase{"VersionOutOfRange",
                 raw({0x83}) + meta_one + name_abc +
                     entry("v", raw({0xCE, 0x00, 0x01, 0x00, 0x00})),
                 other("invalid value: integer `65536`, expected u16")},
        InfoCase{"MetaAsText", raw({0x83}) + entry("meta", fixstr("1")) + name_abc + v_eight,
                 other(R"(invalid type: string \"1\", expected u8)")},
        InfoCase{"NameAsInteger", raw({0x83}) + meta_one + entry("name", raw({0x05})) + v_eight,
                 other("invalid type: integer `5`, expected a string")},
        // refused at the key, before the float that would be BadType
        InfoCase{"MetaTwice", raw({0x84}) + meta_one + name_abc + entry("meta", raw({0xCB})),
                 other("duplicate field `meta`")},
        InfoCase{"WithoutName", raw({0x82}) + meta_one + v_eight, other("missing field `name`")},
        InfoCase{"EmptyMap", raw({0x80}), other("missing field `meta`")},
        InfoCase{"NameNotUtf8",
                 raw({0x83}) + meta_one + fixstr("name") + raw({0xA3, 'a', 0xFF, 'c'}) + v_eight,
                 "Utf8Error(InvalidUtf8 { valid_up_to: 1 })"},
        InfoCase{"BinNameNotUtf8",
                 raw({0x83}) + meta_one + fixstr("name") + raw({0xC4, 0x02, 0xC3, 0x28}) + v_eight,
                 "Utf8Error(InvalidUtf8 { valid_up_to: 0 })"},
        InfoCase{"ExtraKeyHoldingAFloat",
                 raw({0x84}) + meta_one + entry("x", raw({0xCB, 0, 0, 0, 0, 0, 0, 0, 0})) +
                     name_abc + v_eight,
                 "BadType"},
        InfoCase{"FloatDeepInsideASkippedValue",
                 raw({0x84}) + meta_one + entry("x", raw({0x91, 0x81, 0x01, 0xCA, 0, 0, 0, 0})) +
                     name_abc + v_eight,
                 "BadType"},
        InfoCase{"IntegerKey", raw({0x83, 0x05, 0x01}) + name_abc + v_eight,
                 other("invalid type: integer `5`, expected field identifier")},
        InfoCase{"ShortArray", raw({0x92, 0x01}) + fixstr("abc"),
                 other("invalid length 2, expected tuple of 3 elements")},
        InfoCase{"EmptyArray", raw({0x90}),
                 other("invalid length 0, expected tuple of 3 elements")},
        InfoCase{"Nil", raw({0xC0}),
                 other("invalid type: unit value, expected struct DeviceInfoResponseV1")},
        InfoCase{"Text", fixstr("hi"),
                 other(R"(invalid type: string \"hi\", expected struct DeviceInfoResponseV1)")},
        InfoCase{"Ext", raw({0xD4, 0x01, 0x02}),
                 other("invalid type: map, expected struct DeviceInfoResponseV1")},
        InfoCase{"Float", raw({0xCA, 0, 0, 0, 0}), "BadType"},
        InfoCase{"NeverUsedByte", raw({0xC1}), "BadType"},
        InfoCase{"Empty", Bytes{}, "EndOfStream"},
        InfoCase{"EndsAfterAKey", raw({0x83}) + fixstr("meta"), "EndOfStream"},
        InfoCase{"TextLongerThanTheFrame",
                 raw({0x83}) + meta_one + fixstr("name") + raw({0xDB, 0xFF, 0xFF, 0xFF, 0xFF}) +
                     text("abc"),
                 "EndOfStream"},
        InfoCase{"SkippedArrayLongerThanTheFrame",
                 raw({0x83}) + entry("x", raw({0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
                 "EndOfStream"},
        InfoCase{"CutInsideAHeader", raw({0xDE, 0x00}), "EndOfStream"}),
    [](const auto& info) { return std::string(info.param.name); });

// The array frame is 0x93, 0x01, 0xA3 and then abc, so the name's text starts at offset 3. The
// decoded name must point there, which means the frame has to outlive the result.
TEST(ReadDeviceInfo, NameStaysInTheFrame) {
  const Bytes frame = raw({0x93, 0x01}) + fixstr("abc") + raw({0x08});
  const auto info = read_device_info(frame);
  ASSERT_TRUE(info);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(info->name.data()), frame.data() + 3);
}

// Same table shape as InfoCase, for read_from_device.
struct FromDeviceCase {
  const char* name;
  Bytes frame;
  Outcome<FromDevice> expected;
};

class ReadFromDevice : public testing::TestWithParam<FromDeviceCase> {};

// Only index 0, an echo response, is known; any other index is refused with the valid range in the
// error text.
TEST_P(ReadFromDevice, AcceptsOnlyEchoResponse) {
  expect_outcome(read_from_device(GetParam().frame), GetParam().expected);
}

// 0x98 opens an eight-element array; its elements are the positive fixints 1 to 8.
const Bytes eight_bytes = raw({0x98, 1, 2, 3, 4, 5, 6, 7, 8});
const FromDevice echo_one_to_eight = EchoResponse{{1, 2, 3, 4, 5, 6, 7, 8}};

// Frames are [index, payload]. 0x92 0x00 selects the echo response, whose payload must be an array
// of at least eight u8 values; elements past the eighth are left unread. In WideBytes, 0xDC 0x00
// 0x08 is an array16 of 8, and 0xCC 0x80, 0xCC 0xFF, 0xD0 0x05 and 0xCD 0x00 0xFF read as 128,
// 255, 5 and 255. In LongTextAsThePayload, 0xDA 0x01 0x2C announces 300 bytes, of which only the
// first 256 are quoted. A map, nil or empty array in place of the outer array is refused as not
// being a tuple of size 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadFromDevice,
    testing::Values(
        FromDeviceCase{"EchoResponse", raw({0x92, 0x00}) + eight_bytes, echo_one_to_eight},
        FromDeviceCase{"WideBytes",
                       raw({0x92, 0x00, 0xDC, 0x00, 0x08, 0, 0x7F, 0xCC, 0x80, 0xCC, 0xFF, 0xD0,
                            0x05, 0xCD, 0x00, 0xFF, 0, 0}),
                       FromDevice{EchoResponse{{0, 127, 128, 255, 5, 255, 0, 0}}}},
        FromDeviceCase{"ElementsAfterTheEighthUnread",
                       raw({0x92, 0x00, 0x9A, 1, 2, 3, 4, 5, 6, 7, 8, 0xCB, 0xC1}),
                       echo_one_to_eight},
        // the array's count only has to cover the index
        FromDeviceCase{"PayloadBeyondTheAnnouncedCount", raw({0x91, 0x00}) + eight_bytes,
                       echo_one_to_eight},
        FromDeviceCase{"EndsInsideThePayload", raw({0x92, 0x00, 0x98, 1, 2, 3}), "EndOfStream"},
        FromDeviceCase{"ShortPayload", raw({0x92, 0x00, 0x93, 1, 2, 3}),
                       other("invalid length 3, expected an array of length 8")},
        FromDeviceCase{"ByteOutOfRange",
                       raw({0x92, 0x00, 0x98, 0xCD, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7}),
                       other("invalid value: integer `256`, expected u8")},
        FromDeviceCase{"ByteOfAnotherType", raw({0x92, 0x00, 0x98, 0xC3, 1, 2, 3, 4, 5, 6, 7}),
                       other("invalid type: boolean `true`, expected u8")},
        FromDeviceCase{"FloatByte", raw({0x92, 0x00, 0x98, 0xCA, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}),
                       "BadType"},
        FromDeviceCase{"PayloadNotAnArray", raw({0x92, 0x00}) + fixstr("abc"),
                       other(R"(invalid type: string \"abc\", expected an array of length 8)")},
        // A long text is quoted cut, counted in its own bytes; the tail stays.
        FromDeviceCase{"LongTextAsThePayload",
                       raw({0x92, 0x00, 0xDA, 0x01, 0x2C}) + text(std::string(300, 'e')),
                       other(R"(invalid type: string \")" + std::string(256, 'e') +
                             R"(... [cut: 300 bytes in all]\", expected an array of length 8)")},
        FromDeviceCase{"EmptyArray", raw({0x90}),
                       other("invalid length 0, expected a tuple of size 1")},
        FromDeviceCase{"Nil", raw({0xC0}),
                       other("invalid type: unit value, expected a tuple of size 1")},
        FromDeviceCase{"DeviceInfoMap", raw({0x82}) + meta_one + v_eight,
                       other("invalid type: map, expected a tuple of size 1")},
        FromDeviceCase{"NegativeIndex", raw({0x92, 0xFF}) + eight_bytes,
                       other("invalid value: integer `-1`, expected u64")},
        FromDeviceCase{"IndexOfAnotherType", raw({0x92, 0xC2}) + eight_bytes,
                       other("invalid type: boolean `false`, expected u64")},
        FromDeviceCase{"UnknownIndex", raw({0x92, 0x01}) + eight_bytes,
                       other("invalid value: integer `1`, expected variant index 0 <= i < 1")},
        FromDeviceCase{"Empty", Bytes{}, "EndOfStream"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
