#include "platform/text/debug_text.hpp"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  std::string input;
  std::string expected;
};

class DebugQuote : public testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuote, EscapesAsTheConventionSays) {
  EXPECT_EQ(platform::debug_quote(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DebugQuote,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"plain", R"("plain")"},
                    QuoteCase{"tab\tlf\ncr\r", R"("tab\tlf\ncr\r")"},
                    QuoteCase{"say \"hi\" it's", R"("say \"hi\" it\'s")"},
                    QuoteCase{"back\\slash", R"("back\\slash")"},
                    QuoteCase{std::string("nul\0end", 7), R"("nul\u{0}end")"},
                    QuoteCase{"\x1b[0m", R"("\u{1b}[0m")"}, QuoteCase{"del\x7f", R"("del\u{7f}")"},
                    QuoteCase{"\xc2\x85", R"("\u{85}")"},       // NEL, a C1 control
                    QuoteCase{"\xe2\x80\x8b", R"("\u{200b}")"}, // zero-width space
                    // direction marks and the byte order mark
                    QuoteCase{"\u200e\u200f\u061c\ufeff", R"("\u{200e}\u{200f}\u{61c}\u{feff}")"},
                    QuoteCase{"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
                    QuoteCase{"\xf0\x9f\x92\xa1", "\"\xf0\x9f\x92\xa1\""}, // emoji stays
                    // invalid UTF-8 is replaced, as lossy decoding does
                    QuoteCase{"bad\xff", "\"bad\xef\xbf\xbd\""}));

TEST(DebugForms, TupleStructAndOption) {
  EXPECT_EQ(platform::debug_tuple("Some", {"1"}), "Some(1)");
  EXPECT_EQ(platform::debug_tuple("Pair", {"1", "\"a\""}), "Pair(1, \"a\")");
  // A struct with fields has spaces inside its braces. The quotes here belong to the value text,
  // which is inserted as given.
  EXPECT_EQ(platform::debug_struct("Error", {{"descr", "\"x\""}}), "Error { descr: \"x\" }");
  EXPECT_EQ(platform::debug_struct("P", {{"a", "1"}, {"b", "2"}}), "P { a: 1, b: 2 }");
  EXPECT_EQ(platform::debug_option(std::nullopt), "None");
  EXPECT_EQ(platform::debug_option(std::string("3")), "Some(3)");
  const std::uint8_t bytes[] = {0, 255, 7};
  // The bytes print as decimals inside brackets, with 255 showing the full byte range.
  EXPECT_EQ(platform::debug_bytes(bytes, 3), "[0, 255, 7]");
}

} // namespace
