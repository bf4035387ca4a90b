/*
 * Tests first_invalid_utf8 on valid texts and on each kind of bad sequence, expecting the offset
 * of the bad sequence's lead byte. Tests append_utf8 at both ends of every encoded width. Each
 * encoding must decode back through decode_utf8 to the same code point and use all of its bytes.
 */
#include "platform/text/utf8.hpp"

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

// Each expected offset is the lead of the refused sequence, not the byte where the fault shows:
// "\xc3(" fails at byte 1 yet reports 0.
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

struct EncodeCase {
  char32_t cp;
  std::string bytes;
};

class Utf8Encoding : public testing::TestWithParam<EncodeCase> {};

// Each width at both of its ends, and the bytes decode back to the code point.
TEST_P(Utf8Encoding, WritesTheShortestFormThatDecodesBack) {
  // The prefix "x" makes decoding start at offset 1, which checks appending after existing bytes
  // and that i ends exactly at out.size().
  std::string out = "x";
  platform::append_utf8(out, GetParam().cp);
  EXPECT_EQ(out, "x" + GetParam().bytes);
  std::size_t i = 1;
  // The optional is compared with a char32_t, so the check fails if decoding returned nullopt.
  EXPECT_EQ(platform::decode_utf8(out, i), GetParam().cp);
  EXPECT_EQ(i, out.size());
}

INSTANTIATE_TEST_SUITE_P(
    CodePoints, Utf8Encoding,
    testing::Values(EncodeCase{0x00, std::string(1, '\0')}, EncodeCase{0x7F, "\x7f"},
                    EncodeCase{0x80, "\xc2\x80"}, EncodeCase{0xE9, "\xc3\xa9"},
                    EncodeCase{0x7FF, "\xdf\xbf"}, EncodeCase{0x800, "\xe0\xa0\x80"},
                    EncodeCase{0x20AC, "\xe2\x82\xac"}, EncodeCase{0xFFFD, "\xef\xbf\xbd"},
                    EncodeCase{0x10000, "\xf0\x90\x80\x80"},
                    EncodeCase{0x1F600, "\xf0\x9f\x98\x80"},
                    EncodeCase{0x10FFFF, "\xf4\x8f\xbf\xbf"}));

} // namespace
