/*
 * Checks the refusal wordings against exact texts. Each case's wording is built with the case, and
 * one parameterized test compares it, named after the case's label. The cases cover a short string
 * and one at the bound, strings cut at kClippedBytes, a cut string of line feeds whose escapes
 * double its quoted length, a cut string inside invalid_type_text, and unknown variants with short
 * and long names.
 */
#include "platform/text/refusal_text.hpp"

#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/text/clipped_text.hpp"

namespace {

// Three names, so unknown_variant_text takes its "one of" form with commas.
constexpr std::array<std::string_view, 3> kStates = {"Off", "ConstantOn", "PulseTrainOn"};

struct RefusalCase {
  const char* label;
  std::string made;     // what the wording gave
  std::string expected; // what it must give
};

class RefusalWording : public testing::TestWithParam<RefusalCase> {};

// A peer's text is quoted with at most the bound's bytes of it, and the count
// in the mark is of the text's own bytes, before any escaping; what follows the
// quoted value is written whole.
TEST_P(RefusalWording, QuotesThePeersValueCutAndTheRestWhole) {
  EXPECT_EQ(GetParam().made, GetParam().expected);
}

// kLongCut is what clipped gives for kLong: the first kClippedBytes bytes, then the mark with the
// full count of 300.
const std::string kLong(300, 'a');
const std::string kLongCut =
    std::string(platform::kClippedBytes, 'a') + "... [cut: 300 bytes in all]";
// Each line feed is quoted as two characters, so the quoted part is twice the kept bytes, while
// the mark still says 300.
const std::string kLines(300, '\n');

// Builds the expected escapes for count line feeds: count copies of backslash-n.
std::string escaped_line_feeds(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += "\\n";
  }
  return out;
}

// The wordings are produced when the cases are built, so the test body only compares. The last
// argument names each case after its label, so a failure shows which case it was.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusalWording,
    testing::Values(
        RefusalCase{"short_string", platform::found_string("a\"b"), R"(string "a\"b")"},
        RefusalCase{"string_at_the_bound",
                    platform::found_string(std::string(platform::kClippedBytes, 'a')),
                    "string \"" + std::string(platform::kClippedBytes, 'a') + "\""},
        RefusalCase{"long_string", platform::found_string(kLong), "string \"" + kLongCut + "\""},
        RefusalCase{"long_string_that_is_escaped", platform::found_string(kLines),
                    "string \"" + escaped_line_feeds(platform::kClippedBytes) +
                        "... [cut: 300 bytes in all]\""},
        RefusalCase{
            "long_string_found_for_a_struct",
            platform::invalid_type_text(platform::found_string(kLong), "struct CommandMessage"),
            "invalid type: string \"" + kLongCut + "\", expected struct CommandMessage"},
        RefusalCase{"short_unknown_variant", platform::unknown_variant_text("Of", kStates),
                    "unknown variant `Of`, expected one of `Off`, `ConstantOn`, `PulseTrainOn`"},
        RefusalCase{"long_unknown_variant", platform::unknown_variant_text(kLong, kStates),
                    "unknown variant `" + kLongCut +
                        "`, expected one of `Off`, `ConstantOn`, `PulseTrainOn`"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
