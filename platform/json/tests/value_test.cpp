/*
 * Tests parse_value and to_text together by reading a text into a generic value and writing it
 * back, comparing the result with the expected compact text or the refusal's displayed text. The
 * cases show that keys are written in byte order, that the last of repeated keys wins, that
 * unsigned, negative and floating-point numbers keep their kind, and that nesting is limited to
 * 127 levels of arrays or objects.
 */
#include "platform/json/value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/writer.hpp"

namespace {

std::string reread(std::string_view text) {
  // Returns the written text on success, or the refusal with line and column, so one comparison
  // covers both outcomes.
  const auto value = platform::json::parse_value(text);
  return value ? platform::json::to_text(*value) : value.error().display();
}

struct RereadCase {
  std::string text;
  std::string written;
};

class GenericValue : public testing::TestWithParam<RereadCase> {};

TEST_P(GenericValue, IsWrittenBackSortedAndCompact) {
  EXPECT_EQ(reread(GetParam().text), GetParam().written);
}

// In byte order "B" (0x42) comes before "a" (0x61), and the UTF-8 bytes of é (0xC3 0xA9) sort
// after every ASCII key.
INSTANTIATE_TEST_SUITE_P(
    Texts, GenericValue,
    testing::Values(
        // Keys in byte order, a key that is a prefix of another first.
        RereadCase{R"({"num":1,"on_state":"Off","intensity":1,"num_pulses":100})",
                   R"({"intensity":1,"num":1,"num_pulses":100,"on_state":"Off"})"},
        RereadCase{R"({"b":1,"a":2,"B":3,"ab":4,"\u00e9":5})",
                   "{\"B\":3,\"a\":2,\"ab\":4,\"b\":1,\"\xc3\xa9\":5}"},
        // The last of repeated keys wins, at every level.
        RereadCase{R"({"a":1,"a":2})", R"({"a":2})"},
        RereadCase{R"([{"x":{"a":[1],"a":{"b":true,"b":false}}}])", R"([{"x":{"a":{"b":false}}}])"},
        // Numbers keep their kind: unsigned, negative, float.
        RereadCase{"[0, 18446744073709551615, -1, -9223372036854775808, 1.0, 12, 1e2, -0, 1E21]",
                   "[0,18446744073709551615,-1,-9223372036854775808,1.0,12,100.0,-0.0,1e21]"},
        RereadCase{" \"a/b\\/c\\u0001\" ", R"("a/b/c\u0001")"}, RereadCase{"null", "null"},
        RereadCase{"{}", "{}"}, RereadCase{"[]", "[]"},
        // Refusals come through with their position.
        RereadCase{R"({"a":1}x)", "trailing characters at line 1 column 8"},
        RereadCase{"[1e999]", "number out of range at line 1 column 6"},
        RereadCase{"", "EOF while parsing a value at line 1 column 0"}));

TEST(GenericValue, KeepsNumberKindsInTheValue) {
  const auto value = platform::json::parse_value("[5,-5,5.0]");
  ASSERT_TRUE(value);
  // 5 is kept as unsigned, -5 as signed and 5.0 as floating point, which is what lets to_text
  // write "5.0" back rather than "5".
  EXPECT_TRUE((*value)[0].is_number_unsigned());
  EXPECT_TRUE((*value)[1].is_number_integer() && !(*value)[1].is_number_unsigned());
  EXPECT_TRUE((*value)[2].is_number_float());
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(GenericValue, HonoursTheNestingLimit) {
  // 127 nested arrays are the deepest accepted; a 128th '[' at column 128 is refused.
  EXPECT_EQ(reread(nested(127)), nested(127));
  EXPECT_EQ(reread(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) {
    objects += "{\"a\":";
  }
  // Each "{\"a\":" takes 5 characters, so the 128th opening brace sits at column 127 * 5 + 1 =
  // 636, where the limit is hit.
  EXPECT_EQ(reread(objects),
            "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
}

} // namespace
