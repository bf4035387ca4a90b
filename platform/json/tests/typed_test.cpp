/*
 * Tests the typed JSON reading helpers by defining a four-field Lamp record with its reader, then
 * running texts through read_text and comparing either the record read or the refusal's displayed
 * text with the expected strings. read_lamp gives read_struct the struct name and the field names,
 * and a callback that receives each field's index and reads that one value with read_unsigned,
 * read_unit_variant or Reader::read_string into a local Lamp. The cases show that read_struct
 * takes an object in any key order or an array in field order, skips unknown keys, and refuses
 * repeated, missing or surplus fields with a position. Further suites check unsigned limits by
 * width, unit-variant names in string or one-key-object form, and how unknown-variant lists are
 * worded.
 */
#include "platform/json/typed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/text/refusal_text.hpp"

namespace {

using platform::json::Reader;
using platform::json::Result;

// A small record in the shape the device types use: integers of two widths,
// a unit-variant enum and a text.
struct Lamp {
  std::uint8_t id = 0;
  // An index into modes, as returned by read_unit_variant; outcome turns it back into the name.
  std::size_t mode = 0;
  std::uint32_t period = 0;
  std::string label;
};

// The position of a name here is the index the read_struct callback receives, and the order the
// array form expects. When several fields are missing, the one reported is the first missing in
// this order.
constexpr std::array<std::string_view, 4> lamp_fields = {"id", "mode", "period", "label"};
// read_unit_variant returns the position of the matching name, so "Off" reads as 0 and
// "PulseTrainOn" as 2; names compare exactly, so "constanton" is refused.
constexpr std::array<std::string_view, 3> modes = {"Off", "ConstantOn", "PulseTrainOn"};

Result<Lamp> read_lamp(Reader& reader) {
  Lamp lamp;
  // read_struct calls the lambda once for each field it meets, with that field's index in
  // lamp_fields. A refusal returned from the lambda becomes the result of the whole read, and the
  // cases show that it keeps the field reader's own text and position.
  const auto read = platform::json::read_struct(
      reader, {"Lamp", lamp_fields}, [&](Reader& r, std::size_t field) -> Result<void> {
        switch (field) {
        case 0: {
          const auto id = platform::json::read_unsigned<std::uint8_t>(r);
          if (!id) {
            return std::unexpected(id.error());
          }
          lamp.id = *id;
          return {};
        }
        case 1: {
          const auto mode = platform::json::read_unit_variant(r, modes);
          if (!mode) {
            return std::unexpected(mode.error());
          }
          lamp.mode = *mode;
          return {};
        }
        case 2: {
          const auto period = platform::json::read_unsigned<std::uint32_t>(r);
          if (!period) {
            return std::unexpected(period.error());
          }
          lamp.period = *period;
          return {};
        }
        // lamp_fields has four names, so any index past 2 can only be 3, the label.
        default: {
          const auto label = r.read_string();
          if (!label) {
            return std::unexpected(label.error());
          }
          lamp.label = *label;
          return {};
        }
        }
      });
  // On any refusal no Lamp is returned, not even the fields read before it.
  if (!read) {
    return std::unexpected(read.error());
  }
  return lamp;
}

// Gives either "Lamp id mode period label", e.g. "Lamp 1 Off 10 a", or the refusal's displayed
// text with its line and column, so one string comparison covers both outcomes.
std::string outcome(std::string_view text) {
  const auto lamp = platform::json::read_text(text, read_lamp);
  if (!lamp) {
    return lamp.error().display();
  }
  // id is a uint8_t, which std::to_string takes as an integer, so 1 prints as "1" and not as a
  // character.
  return "Lamp " + std::to_string(lamp->id) + " " + std::string(modes[lamp->mode]) + " " +
         std::to_string(lamp->period) + " " + lamp->label;
}

struct LampCase {
  std::string text;
  std::string outcome;
};

class StructReading : public testing::TestWithParam<LampCase> {};

TEST_P(StructReading, AcceptsBothFormsAndRefusesTheRest) {
  EXPECT_EQ(outcome(GetParam().text), GetParam().outcome);
}

// Refusal columns point at the last character read. In {"id":1,"id":2} column 12 is the closing
// quote of the second key, so the duplicate is caught before its value. In [1,"Off",2] column 11
// is the closing bracket, where the short length shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, StructReading,
    testing::Values(
        LampCase{R"({"id":1,"mode":"Off","period":10,"label":"a"})", "Lamp 1 Off 10 a"},
        LampCase{R"({"label":"a","period":10,"mode":"ConstantOn","id":3})",
                 "Lamp 3 ConstantOn 10 a"},
        LampCase{R"( [ 2 , {"PulseTrainOn":null} , 4294967295 , "b" ] )",
                 "Lamp 2 PulseTrainOn 4294967295 b"},
        // Unknown keys are skipped whatever their values; keys compare exactly.
        LampCase{R"({"extra":[{"x":[1,{"y":null}]},"s"],"id":1,"Id":9,"mode":"Off",)"
                 R"("period":1,"label":"","local":5})",
                 "Lamp 1 Off 1 "},
        // A repeated field is refused as soon as its key is read, before any value.
        LampCase{R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        LampCase{R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
        LampCase{R"({"id":1,"id"  :)", "duplicate field `id` at line 1 column 14"},
        LampCase{"{\"id\":1,\n\"id\"", "duplicate field `id` at line 2 column 4"},
        // The first missing field in field order, at the closing brace.
        LampCase{"{}", "missing field `id` at line 1 column 2"},
        LampCase{R"({"label":"a","id":1})", "missing field `mode` at line 1 column 20"},
        LampCase{R"({"Id":1,"mode":"Off","period":1,"label":""})",
                 "missing field `id` at line 1 column 43"},
        // The array form: too short, too long.
        LampCase{"[]", "invalid length 0, expected tuple of 4 elements at line 1 column 2"},
        LampCase{R"([1,"Off",2])",
                 "invalid length 3, expected tuple of 4 elements at line 1 column 11"},
        LampCase{R"([1,"Off",2,"a",5])", "trailing characters at line 1 column 16"},
        LampCase{R"([1,"Off",2,"a",])", "trailing comma at line 1 column 16"},
        // Neither object nor array.
        LampCase{"null", "invalid type: unit value, expected struct Lamp at line 1 column 4"},
        LampCase{"7", "invalid type: integer `7`, expected struct Lamp at line 1 column 1"},
        LampCase{R"("Lamp")",
                 "invalid type: string \"Lamp\", expected struct Lamp at line 1 column 6"},
        // A long string is quoted cut, counted in its own bytes; the tail stays.
        LampCase{"\"" + std::string(300, 'L') + "\"",
                 "invalid type: string \"" + std::string(256, 'L') +
                     "... [cut: 300 bytes in all]\", expected struct Lamp at line 1 column 302"},
        LampCase{"", "EOF while parsing a value at line 1 column 0"},
        // Field refusals come through unchanged.
        LampCase{R"({"id":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
        LampCase{R"({"id":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
        LampCase{R"({"id":1.5})",
                 "invalid type: floating point `1.5`, expected u8 at line 1 column 9"},
        LampCase{R"({"id":[1]})", "invalid type: sequence, expected u8 at line 1 column 6"},
        LampCase{R"({"period":4294967296})",
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        LampCase{R"({"label":5})",
                 "invalid type: integer `5`, expected a string at line 1 column 10"},
        LampCase{R"([1,"Off",2,"a"]  x)", "trailing characters at line 1 column 18"}));

// The record's own object is the first level: a skipped value inside it may
// nest 126 levels more, not 127.
TEST(StructReading, CountsTheRecordItselfTowardsTheNestingLimit) {
  // Builds a complete Lamp whose unknown "extra" value is depth empty arrays, one inside the next;
  // the text before the first '[' is 51 characters long.
  const auto with_extra = [](int depth) {
    return R"({"id":1,"mode":"Off","period":1,"label":"","extra":)" +
           std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  // The 126 arrays plus the Lamp object make 127 levels, which read_struct still accepts while
  // skipping the value.
  EXPECT_EQ(outcome(with_extra(126)), "Lamp 1 Off 1 ");
  // The 127th '[' sits at column 51 + 127 = 178 and would make a 128th level, so the reader stops
  // there.
  EXPECT_EQ(outcome(with_extra(127)), "recursion limit exceeded at line 1 column 178");
}

struct UnsignedCase {
  std::string text;
  // The largest value accepted; anything above it is refused as an invalid value.
  std::uint64_t max;
  // Used only as the name in the refusal text, e.g. "expected u8".
  std::string type_name;
  std::string outcome;
};

class UnsignedWidth : public testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedWidth, RefusesOutsideTheRangeOrTheKind) {
  Reader reader(GetParam().text);
  const auto value =
      platform::json::read_unsigned_up_to(reader, GetParam().max, GetParam().type_name);
  // message() is the refusal without a position, unlike display(), because the reader here is used
  // directly rather than through read_text.
  EXPECT_EQ(value ? std::to_string(*value) : value.error().message(), GetParam().outcome);
}

// The cases show that only an integer written in plain digits is accepted. One past UINT64_MAX, -0
// and 1e2 are all reported as floating point, and anything that is not a number is refused by its
// kind.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnsignedWidth,
    testing::Values(
        UnsignedCase{"255", 255, "u8", "255"},
        UnsignedCase{"300", 255, "u8", "invalid value: integer `300`, expected u8"},
        UnsignedCase{"65535", 65535, "u16", "65535"},
        UnsignedCase{"65536", 65535, "u16", "invalid value: integer `65536`, expected u16"},
        UnsignedCase{"18446744073709551615", UINT64_MAX, "u64", "18446744073709551615"},
        UnsignedCase{"18446744073709551616", UINT64_MAX, "u64",
                     "invalid type: floating point `18446744073709552000.0`, expected u64"},
        UnsignedCase{"-0", 255, "u8", "invalid type: floating point `-0.0`, expected u8"},
        UnsignedCase{"1e2", 255, "u8", "invalid type: floating point `100.0`, expected u8"},
        UnsignedCase{"true", 255, "u8", "invalid type: boolean `true`, expected u8"},
        UnsignedCase{"{}", 255, "u8", "invalid type: map, expected u8"},
        UnsignedCase{"x", 255, "u8", "expected value"}));

TEST(UnsignedWidth, NamesTheTypeByItsWidth) {
  // A single reader walks the array, and each read leaves it ready for the next element.
  Reader reader("[255,65535,4294967295,70000]");
  // begin_array enters the array, and each next_element must return true before the element's
  // value can be read.
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(reader.next_element());
  EXPECT_EQ(platform::json::read_unsigned<std::uint8_t>(reader).value(), 255);
  ASSERT_TRUE(reader.next_element());
  EXPECT_EQ(platform::json::read_unsigned<std::uint16_t>(reader).value(), 65535);
  ASSERT_TRUE(reader.next_element());
  EXPECT_EQ(platform::json::read_unsigned<std::uint32_t>(reader).value(), 4294967295u);
  ASSERT_TRUE(reader.next_element());
  // read_unsigned takes its limit and its name from the type's width, so for uint16_t, 70000 is
  // over 65535 and is named "u16".
  const auto too_big = platform::json::read_unsigned<std::uint16_t>(reader);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "invalid value: integer `70000`, expected u16");
}

struct VariantCase {
  std::string text;
  std::string outcome;
};

class UnitVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(UnitVariant, ReadsTheNameInEitherForm) {
  // read_text runs the lambda over the whole text, and the result is an index into modes.
  const auto mode = platform::json::read_text(
      GetParam().text, [](Reader& r) { return platform::json::read_unit_variant(r, modes); });
  EXPECT_EQ(mode ? std::string(modes[*mode]) : mode.error().display(), GetParam().outcome);
}

// A name is accepted as a plain string or as an object with exactly one key whose value is null. A
// second key, a value other than null, an empty object, a bare number, null or an array are
// refused, each with its position.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnitVariant,
    testing::Values(
        VariantCase{R"("ConstantOn")", "ConstantOn"},
        VariantCase{R"( { "PulseTrainOn" : null } )", "PulseTrainOn"},
        VariantCase{R"("constanton")", "unknown variant `constanton`, expected one of `Off`, "
                                       "`ConstantOn`, `PulseTrainOn` at line 1 column 12"},
        VariantCase{R"({"Of":null})", "unknown variant `Of`, expected one of `Off`, "
                                      "`ConstantOn`, `PulseTrainOn` at line 1 column 5"},
        VariantCase{R"({"Off":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        VariantCase{R"({"Off":null,"On":null})", "expected value at line 1 column 11"},
        VariantCase{R"({"Off":null)", "EOF while parsing an object at line 1 column 11"},
        VariantCase{R"({"Off" null})", "expected `:` at line 1 column 8"},
        VariantCase{R"({})", "expected value at line 1 column 2"},
        VariantCase{R"({3:null})", "invalid type: integer `3`, expected variant identifier at "
                                   "line 1 column 2"},
        VariantCase{"2", "expected value at line 1 column 1"},
        VariantCase{"null", "expected value at line 1 column 1"},
        VariantCase{"[\"Off\"]", "expected value at line 1 column 1"}));

struct UnknownVariantCase {
  std::vector<std::string_view> names;
  std::string text;
};

class UnknownVariantText : public testing::TestWithParam<UnknownVariantCase> {};

TEST_P(UnknownVariantText, ListsTheNames) {
  // The wording follows the count of names: none, a single name, two joined by "or", and three or
  // more listed after "one of".
  EXPECT_EQ(platform::unknown_variant_text("x", GetParam().names), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UnknownVariantText,
    testing::Values(UnknownVariantCase{{}, "unknown variant `x`, there are no variants"},
                    UnknownVariantCase{{"A"}, "unknown variant `x`, expected `A`"},
                    UnknownVariantCase{{"A", "B"}, "unknown variant `x`, expected `A` or `B`"},
                    UnknownVariantCase{{"A", "B", "C"},
                                       "unknown variant `x`, expected one of `A`, `B`, `C`"}));

} // namespace
