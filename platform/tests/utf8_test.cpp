/*
 * Checks first_invalid_utf8 against valid texts, including the empty one, and against invalid
 * ones. For an invalid text the expected offset is the lead byte of the bad sequence, not the byte
 * where it goes wrong: the surrogate after "x" reports 1, and the sequence truncated after "ok"
 * reports 2.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  std::string text;
  std::optional<std::size_t> first_invalid;
};

class Utf8Validation : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, FindsTheFirstInvalidByte) {
  EXPECT_EQ(platform::first_invalid_utf8(GetParam().text), GetParam().first_invalid);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Validation,
                         testing::Values(Utf8Case{"", std::nullopt},
                                         Utf8Case{"ascii", std::nullopt},
                                         Utf8Case{"caf\xc3\xa9", std::nullopt},
                                         Utf8Case{"\xf4\x8f\xbf\xbf", std::nullopt}, // U+10FFFF
                                         Utf8Case{"ab\xff", 2},           // never a lead byte
                                         Utf8Case{"\xc0\xaf", 0},         // overlong '/'
                                         Utf8Case{"\xe0\x80\xaf", 0},     // overlong, three bytes
                                         Utf8Case{"x\xed\xa0\x80", 1},    // a surrogate
                                         Utf8Case{"\xf4\x90\x80\x80", 0}, // above U+10FFFF
                                         Utf8Case{"ok\xe2\x82", 2},       // truncated at the end
                                         Utf8Case{"\xc3(", 0}));          // bad continuation

} // namespace
