/*
 * Tests clipped. A text within the byte bound comes back unchanged. A longer one is cut to at most
 * that many bytes, never inside a UTF-8 sequence, and is followed by a mark giving its full byte
 * count. The default bound is kClippedBytes.
 */
#include "platform/text/clipped_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

struct ClipCase {
  std::string text;
  std::size_t max_bytes;
  std::string clipped;
};

class Clipped : public testing::TestWithParam<ClipCase> {};

TEST_P(Clipped, KeepsAShortTextAndCutsALongOneWithAMark) {
  EXPECT_EQ(platform::clipped(GetParam().text, GetParam().max_bytes), GetParam().clipped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Clipped,
    testing::Values(ClipCase{"", 4, ""}, ClipCase{"abcd", 4, "abcd"},
                    ClipCase{"abcde", 4, "abcd... [cut: 5 bytes in all]"},
                    // A cut never splits a UTF-8 sequence: "é" is two bytes, "€" three.
                    ClipCase{"abcé", 4, "abc... [cut: 5 bytes in all]"},
                    ClipCase{"a€bcd", 3, "a... [cut: 7 bytes in all]"},
                    ClipCase{"a€bcd", 4, "a€... [cut: 7 bytes in all]"},
                    // Bytes that are no UTF-8 lose at most three more.
                    ClipCase{std::string(8, '\x80'), 6,
                             std::string(3, '\x80') + "... [cut: 8 bytes in all]"}));

TEST(ClippedByDefault, QuotesAFewHundredBytes) {
  EXPECT_EQ(platform::clipped(std::string(platform::kClippedBytes, 'a')),
            std::string(platform::kClippedBytes, 'a'));
  // 65536 bytes is far above the default bound, which checks that the mark counts the input's full
  // size.
  EXPECT_EQ(platform::clipped(std::string(65536, 'a')),
            std::string(platform::kClippedBytes, 'a') + "... [cut: 65536 bytes in all]");
}

} // namespace
