/*
 * Google Test suite for the JSON Reader and its ReadError. Parameterized tables check the exact
 * text of syntax errors through skip_value, the kind chosen for each number form, string escape
 * decoding, and the wording used when a read finds the wrong type. Single tests walk an object
 * token by token, probe the nesting limit of 127 levels, and check the message forms of ReadError.
 * Expected displays have the shape "message at line L column C". The columns count the characters
 * consumed on that line, so the position marks where reading stopped.
 */
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using platform::json::Number;
using platform::json::Reader;

// Skips one value over the whole text through read_text and returns "ok", or the error's display
// form.
std::string display_of_skip(std::string_view text) {
  const auto skipped = platform::json::read_text(text, [](Reader& r) { return r.skip_value(); });
  return skipped ? "ok" : skipped.error().display();
}

// One malformed or valid text paired with the exact display that skipping it must produce.
struct RefusalCase {
  std::string text;
  std::string display;
};

class SyntaxRefusal : public testing::TestWithParam<RefusalCase> {};

// Skipping checks the whole syntax, so every syntax fault shows through it.
TEST_P(SyntaxRefusal, NamesTheFaultAndWhereReadingStopped) {
  EXPECT_EQ(display_of_skip(GetParam().text), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SyntaxRefusal,
    testing::Values(
        RefusalCase{"", "EOF while parsing a value at line 1 column 0"},
        RefusalCase{" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
        RefusalCase{"x", "expected value at line 1 column 1"},
        RefusalCase{"+1", "expected value at line 1 column 1"},
        RefusalCase{"nul", "EOF while parsing a value at line 1 column 3"},
        RefusalCase{"nulL", "expected ident at line 1 column 4"},
        RefusalCase{"01", "invalid number at line 1 column 2"},
        RefusalCase{"-", "EOF while parsing a value at line 1 column 1"},
        RefusalCase{"-a", "invalid number at line 1 column 2"},
        RefusalCase{"1.", "EOF while parsing a value at line 1 column 2"},
        RefusalCase{"1.e3", "invalid number at line 1 column 3"},
        RefusalCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        RefusalCase{"1ex", "invalid number at line 1 column 3"},
        RefusalCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        RefusalCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a "
                                "string at line 1 column 3"},
        RefusalCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        RefusalCase{"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        RefusalCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        RefusalCase{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        RefusalCase{"\"\\ud800\\u0041\"",
                    "lone leading surrogate in hex escape at line 1 column 13"},
        RefusalCase{"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        RefusalCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        RefusalCase{"[", "EOF while parsing a list at line 1 column 1"},
        RefusalCase{"[1", "EOF while parsing a list at line 1 column 2"},
        RefusalCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        RefusalCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        RefusalCase{"[1,]", "trailing comma at line 1 column 4"},
        RefusalCase{"[,1]", "expected value at line 1 column 2"},
        RefusalCase{"{", "EOF while parsing an object at line 1 column 1"},
        RefusalCase{"{1:2}", "key must be a string at line 1 column 2"},
        RefusalCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        RefusalCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        RefusalCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        RefusalCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        RefusalCase{"{\"a\":1}}", "trailing characters at line 1 column 8"},
        RefusalCase{"[1]\n\n  x", "trailing characters at line 3 column 3"},
        RefusalCase{"1 2", "trailing characters at line 1 column 3"},
        // Numbers too large for a double are refused; skipping checks only syntax.
        RefusalCase{"{\"a\":\n [true, false, null, -0.5e-3, \"\\u00e9\\ud83d\\ude00\"]}", "ok"},
        RefusalCase{" {} \r\n\t", "ok"}));

// A number's text paired with the kind and value that read_number must return for it.
struct NumberCase {
  std::string text;
  Number number;
};

class NumberForm : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberForm, KeepsTheKindAsWritten) {
  Reader reader(GetParam().text);
  const auto number = reader.read_number();
  ASSERT_TRUE(number) << number.error().display();
  EXPECT_EQ(*number, GetParam().number);
  // -0.0 equals 0.0, so EXPECT_EQ alone cannot tell "-0" from "0"; the sign bit is compared as
  // well.
  if (const double* value = std::get_if<double>(&*number)) {
    EXPECT_EQ(std::signbit(*value), std::signbit(std::get<double>(GetParam().number)));
  }
}

// Integers within uint64 are read as unsigned, negative ones within int64 as signed, and others as
// doubles. Underflow goes to zero but keeps its sign, as "-1e-400" gives -0.0.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberForm,
    testing::Values(NumberCase{"0", Number{std::uint64_t{0}}},
                    NumberCase{"18446744073709551615",
                               Number{std::uint64_t{18446744073709551615u}}},
                    NumberCase{"-5", Number{std::int64_t{-5}}},
                    NumberCase{"-9223372036854775808", Number{INT64_MIN}},
                    // Beyond the integer ranges a number is read as a float.
                    NumberCase{"18446744073709551616", Number{18446744073709551616.0}},
                    NumberCase{"-9223372036854775809", Number{-9223372036854775809.0}},
                    NumberCase{"-0", Number{-0.0}}, NumberCase{"1.5", Number{1.5}},
                    NumberCase{"2E3", Number{2000.0}}, NumberCase{"1e-400", Number{0.0}},
                    NumberCase{"-1e-400", Number{-0.0}}, NumberCase{"4.9e-324", Number{4.9e-324}}));

// The number sits inside an array, so the reported column 6 is the last digit of 1e400 within
// "[1e400]".
TEST(NumberForm, RefusesFloatsBeyondTheDoubleRange) {
  Reader reader("[1e400]");
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(reader.next_element());
  const auto number = reader.read_number();
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().display(), "number out of range at line 1 column 6");
}

// A quoted JSON text paired with the decoded string expected from it.
struct StringCase {
  std::string text;
  std::string value;
};

class StringEscapes : public testing::TestWithParam<StringCase> {};

TEST_P(StringEscapes, AreDecoded) {
  Reader reader(GetParam().text);
  const auto text = reader.read_string();
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, StringEscapes,
                         testing::Values(StringCase{R"("plain")", "plain"}, StringCase{R"("")", ""},
                                         StringCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                                         StringCase{R"("a\u0000b")", std::string("a\0b", 3)},
                                         StringCase{R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
                                         StringCase{R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
                                         StringCase{"\"caf\xc3\xa9\"", "caf\xc3\xa9"}));

// A key's text is copied only when it holds escapes; both forms must survive
// reading the colon, and a later escaped string must not clobber an earlier one
// that the caller already used.
TEST(ObjectWalk, YieldsKeysAndValuesInOrder) {
  // Whitespace surrounds every token, to check that it is skipped at each step of the walk.
  Reader reader(R"( { "a" : "x\ty" , "b\u0021" : [ 1 , 2 ] } )");
  ASSERT_TRUE(reader.begin_object());
  auto key = reader.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "a");
  ASSERT_TRUE(reader.read_colon());
  EXPECT_EQ(reader.read_string().value(), "x\ty");
  key = reader.next_key();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "b!");
  ASSERT_TRUE(reader.read_colon());
  ASSERT_TRUE(reader.begin_array());
  std::vector<Number> elements;
  // value() on a failed result throws, which fails the test, so only successes reach the vector.
  while (reader.next_element().value()) {
    elements.push_back(reader.read_number().value());
  }
  ASSERT_TRUE(reader.end_array());
  EXPECT_EQ(elements, (std::vector<Number>{std::uint64_t{1}, std::uint64_t{2}}));
  key = reader.next_key();
  ASSERT_TRUE(key);
  // At the closing brace next_key succeeds but holds no key; that empty result is what ends an
  // object walk.
  EXPECT_FALSE(*key);
  ASSERT_TRUE(reader.end_object());
  EXPECT_TRUE(reader.finish());
}

// A text that is not a string, paired with the display expected when read_string refuses it.
struct TypeCase {
  std::string text;
  std::string display;
};

class ScalarTypeRefusal : public testing::TestWithParam<TypeCase> {};

// What was found is described in the shared wording; a scalar is consumed to
// describe it, a container is not entered.
TEST_P(ScalarTypeRefusal, DescribesWhatWasFound) {
  Reader reader(GetParam().text);
  const auto text = reader.read_string();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), GetParam().display);
}

// Scalars are consumed, so "1.5" reports column 3, while "[1]" reports column 0 because the array
// is not entered. A float is described in its own form, so 1e2 appears as 100.0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScalarTypeRefusal,
    testing::Values(
        TypeCase{"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
        TypeCase{" false", "invalid type: boolean `false`, expected a string at line 1 column 6"},
        TypeCase{"null", "invalid type: unit value, expected a string at line 1 column 4"},
        TypeCase{"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        TypeCase{"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
        TypeCase{"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
        TypeCase{"1e2",
                 "invalid type: floating point `100.0`, expected a string at line 1 column 3"},
        TypeCase{"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
        TypeCase{"\n {}", "invalid type: map, expected a string at line 2 column 1"},
        TypeCase{"tru", "EOF while parsing a value at line 1 column 3"},
        TypeCase{"}", "expected value at line 1 column 1"}));

// message() leaves out the position, unlike display(); the found string is quoted with its escapes
// restored.
TEST(ScalarTypeRefusal, QuotesAFoundStringWithEscapes) {
  Reader reader(R"("say \"hi\"\n")");
  const auto value = reader.read_bool();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), R"(invalid type: string "say \"hi\"\n", expected a boolean)");
}

// Builds depth opening brackets, the inner text, then depth closing brackets.
std::string nested_arrays(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Each level adds the five characters {"k":, around a single 0.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) {
    text += "{\"k\":";
  }
  text += "0";
  text += std::string(static_cast<std::size_t>(depth), '}');
  return text;
}

TEST(NestingLimit, SkipsExactly127Levels) {
  EXPECT_EQ(display_of_skip(nested_arrays(127)), "ok");
  EXPECT_EQ(display_of_skip(nested_objects(127)), "ok");
  // The 128th '[' is character 128. For objects, 127 prefixes of five characters come before the
  // 128th brace, at 127 * 5 + 1 = 636.
  EXPECT_EQ(display_of_skip(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(display_of_skip(nested_objects(128)),
            "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
}

// Levels are given back when containers close, so siblings do not add up.
TEST(NestingLimit, CountsOnlyOpenLevels) {
  // Wrapped once, each sibling reaches 127 open levels; both pass because the first one's levels
  // are released before the second one opens.
  const std::string deep = nested_arrays(126);
  EXPECT_EQ(display_of_skip("[" + deep + "," + deep + "]"), "ok");
}

TEST(ReadError, ShowsMessageAndPositionInEachForm) {
  // The position is given as {line, column}; debug() spells out both, and a fresh error has no
  // cause.
  const platform::json::ReadError error("missing field `num`", {2, 7});
  EXPECT_EQ(error.description(), "missing field `num`");
  EXPECT_EQ(error.display(), "missing field `num` at line 2 column 7");
  EXPECT_EQ(error.debug(), "ReadError { message: \"missing field `num`\", line: 2, column: 7 }");
  EXPECT_EQ(error.cause(), nullptr);
}

} // namespace
