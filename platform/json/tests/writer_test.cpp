/*
 * Tests the JSON writing side: append_float and append_string append one value to a string, Writer
 * emits a document through a series of begin, key, value and end calls, and to_text writes a whole
 * nlohmann::json value. Floats are checked for the shortest digits and the switch between plain
 * and exponent notation. Strings are checked for escaping only what JSON requires, and the Writer
 * for adding commas and colons on its own.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using platform::json::Writer;

struct FloatCase {
  // The double to format; text is the exact output expected from append_float.
  double value;
  std::string text;
};

class FloatForm : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatForm, IsShortestAndInTheRightNotation) {
  std::string out;
  platform::json::append_float(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
}

// Outside the plain range, exponent notation has no '+' and no leading zeros, e.g. 1e21 and
// 1.5e-7. Inside it, a whole value gets ".0", so 12.0 is written as "12.0". NaN and the infinities
// are written as null.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatForm,
    testing::Values(FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{12.0, "12.0"},
                    FloatCase{12.25, "12.25"}, FloatCase{-1.5, "-1.5"}, FloatCase{0.1, "0.1"},
                    FloatCase{1.0 / 3.0, "0.3333333333333333"},
                    FloatCase{1700000000.123, "1700000000.123"},
                    // The plain range runs from 1e-6 up to below 1e21.
                    FloatCase{0.000001, "0.000001"}, FloatCase{0.0000015, "0.0000015"},
                    FloatCase{9.99999e-7, "9.99999e-7"}, FloatCase{1.5e-7, "1.5e-7"},
                    FloatCase{1e-7, "1e-7"}, FloatCase{1e20, "100000000000000000000.0"},
                    FloatCase{123456789012345680000.0, "123456789012345680000.0"},
                    FloatCase{1e21, "1e21"}, FloatCase{-1.25e22, "-1.25e22"},
                    FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                    FloatCase{5e-324, "5e-324"},
                    // JSON cannot hold these.
                    FloatCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                    FloatCase{std::numeric_limits<double>::infinity(), "null"},
                    FloatCase{-std::numeric_limits<double>::infinity(), "null"}));

struct StringCase {
  std::string text;
  std::string json;
};

class StringForm : public testing::TestWithParam<StringCase> {};

TEST_P(StringForm, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  platform::json::append_string(out, GetParam().text);
  EXPECT_EQ(out, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StringForm,
    testing::Values(StringCase{"", R"("")"}, StringCase{"plain text", R"("plain text")"},
                    StringCase{"say \"hi\"", R"("say \"hi\"")"}, StringCase{"a\\b", R"("a\\b")"},
                    StringCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                    StringCase{std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
                    StringCase{"\x0b\x1b", R"("\u000b\u001b")"},
                    StringCase{"/dev/vemoled", R"("/dev/vemoled")"},
                    StringCase{"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80",
                               "\"\x7f caf\xc3\xa9 \xf0\x9f\x98\x80\""}));

TEST(Writer, SeparatesMembersAndElementsWrittenOneByOne) {
  std::string out = "prefix:";
  // The writer appends after what out already holds, so "prefix:" stays at the front.
  Writer writer(out);
  writer.begin_array();
  writer.begin_object();
  writer.key("num");
  // No comma is written by hand: the expected text shows the writer puts a comma before each
  // member or element after the first, and a colon after each key, at every level.
  writer.unsigned_integer(18446744073709551615u);
  writer.key("list");
  writer.begin_array();
  writer.signed_integer(-3);
  writer.boolean(false);
  writer.null();
  writer.begin_object();
  writer.end_object();
  writer.begin_array();
  writer.end_array();
  writer.end_array();
  writer.key("when");
  writer.floating(12.5);
  writer.end_object();
  writer.string("end");
  writer.end_array();
  EXPECT_EQ(
      out,
      R"(prefix:[{"num":18446744073709551615,"list":[-3,false,null,{},[]],"when":12.5},"end"])");
}

TEST(Writer, WritesAGenericValueWithEveryNumberKind) {
  const auto value = nlohmann::json::parse(R"({"z":[1,-2,2.5,-0.0,true,null],"a":{"k":"v\n"}})");
  // Keys come back in byte order, "a" before "z", and -0.0 keeps its sign and its fraction.
  EXPECT_EQ(platform::json::to_text(value), R"({"a":{"k":"v\n"},"z":[1,-2,2.5,-0.0,true,null]})");
  // A signed integer that happens to be positive is still a plain integer.
  EXPECT_EQ(platform::json::to_text(nlohmann::json(std::int64_t{7})), "7");
  // A float in a generic value follows the same notation as append_float, so 1e21 is written in
  // exponent form.
  EXPECT_EQ(platform::json::to_text(nlohmann::json(1e21)), "1e21");
}

} // namespace
