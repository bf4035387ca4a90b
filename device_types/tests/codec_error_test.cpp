/*
 * Checks the debug, display and description texts of each CodecError kind, and that only the UTF-8
 * error carries a cause. The parameterised cases pair each kind with its expected texts. The UTF-8
 * test also checks that copying an error gives the copy its own cause object.
 */
#include "device_types/codec_error.hpp"

#include <gtest/gtest.h>

namespace {

using device_types::CodecError;

struct TextsCase {
  CodecError error;
  std::string debug;
  std::string display;
};

class CodecErrorTexts : public testing::TestWithParam<TextsCase> {};

// For every kind listed, description() equals display() and there is no cause.
TEST_P(CodecErrorTexts, DebugDisplayAndDescription) {
  const auto& [error, debug, display] = GetParam();
  EXPECT_EQ(error.debug(), debug);
  EXPECT_EQ(error.display(), display);
  EXPECT_EQ(error.description(), display);
  EXPECT_EQ(error.cause(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CodecErrorTexts,
    testing::Values(TextsCase{CodecError::too_big(), "TooBig", "Overflowing value"},
                    TextsCase{CodecError::end_of_stream(), "EndOfStream", "End of stream"},
                    TextsCase{CodecError::bad_type(), "BadType", "Invalid type"},
                    TextsCase{CodecError::bad_length(), "BadLength", "Invalid length"},
                    TextsCase{CodecError::other("missing field `meta`"),
                              "Other(\"missing field `meta`\")", "missing field `meta`"},
                    TextsCase{CodecError::other("invalid type: string \"a\\b\", expected u8"),
                              R"(Other("invalid type: string \"a\\b\", expected u8"))",
                              "invalid type: string \"a\\b\", expected u8"}));

TEST(CodecErrorUtf8, CarriesTheFailureAsItsCause) {
  const CodecError error = CodecError::utf8(3);
  // The 3 passed in is the valid-up-to count, shown in the cause's debug and display alike.
  EXPECT_EQ(error.debug(), "Utf8Error(InvalidUtf8 { valid_up_to: 3 })");
  EXPECT_EQ(error.display(), "UTF8 Error");
  EXPECT_EQ(error.description(), "UTF8 Error");
  const auto copy = error;
  ASSERT_NE(copy.cause(), nullptr);
  EXPECT_NE(copy.cause(), error.cause()); // each copy owns its cause
  EXPECT_EQ(copy.cause()->debug(), "InvalidUtf8 { valid_up_to: 3 }");
  EXPECT_EQ(copy.cause()->display(), "invalid utf-8 sequence after 3 valid bytes");
  EXPECT_EQ(copy.cause()->cause(), nullptr);
}

} // namespace
