#include "platform/log/log.hpp"

#include <gtest/gtest.h>

namespace {

using platform::log::Level;

struct FilterCase {
  std::string filter_text;
  std::vector<std::string> warnings;
  // (level, target, written?) probes
  std::vector<std::tuple<Level, std::string, bool>> probes;
};

class LogFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(LogFilter, SelectsLinesAndWarns) {
  const auto parsed = platform::log::parse_filter(GetParam().filter_text);
  EXPECT_EQ(parsed.warnings, GetParam().warnings);
  for (const auto& [level, target, written] : GetParam().probes) {
    EXPECT_EQ(parsed.filter.enabled(level, target), written)
        << "level " << static_cast<int>(level) << " target " << target;
  }
}

const std::string kHost = "vemo_host_server";
const std::string kLib = "kiv_backend";

INSTANTIATE_TEST_SUITE_P(
    Specs, LogFilter,
    testing::Values(
        FilterCase{"", {}, {{Level::Error, kHost, true}, {Level::Warn, kHost, false}}},
        FilterCase{"info", {}, {{Level::Info, kLib, true}, {Level::Debug, kHost, false}}},
        FilterCase{"TRACE", {}, {{Level::Trace, kHost, true}}},
        FilterCase{
            "vemo_host_server", {}, {{Level::Trace, kHost, true}, {Level::Error, kLib, false}}},
        FilterCase{
            "warn,vemo_host_server=trace",
            {},
            {{Level::Trace, kHost, true}, {Level::Warn, kLib, true}, {Level::Info, kLib, false}}},
        // The longest matching target decides, whatever the order.
        FilterCase{"vemo_host_server::serial=error,vemo_host_server=debug",
                   {},
                   {{Level::Debug, kHost, true}, {Level::Warn, kHost + "::serial", false}}},
        FilterCase{
            "kiv_backend=off", {}, {{Level::Error, kLib, false}, {Level::Error, kHost, false}}},
        // Among directives for the same target the last one written decides.
        FilterCase{"vemo_host_server=trace,kiv_backend=info,vemo_host_server=warn,debug",
                   {},
                   {{Level::Warn, kHost, true},
                    {Level::Info, kHost, false},
                    {Level::Info, kLib, true},
                    {Level::Debug, kLib, false},
                    {Level::Debug, "other", true}}},
        FilterCase{"vemo_host_server=loud",
                   {"warning: invalid logging spec 'loud', ignoring it"},
                   {{Level::Error, kHost, true}, {Level::Warn, kHost, false}}},
        FilterCase{"a=b=c,info",
                   {"warning: invalid logging spec 'a=b=c', ignoring it"},
                   {{Level::Info, kHost, true}}},
        FilterCase{"a/b/c",
                   {"warning: invalid logging spec 'a/b/c', ignoring it (too many '/'s)"},
                   {{Level::Error, kHost, true}, {Level::Trace, "a", false}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(LogFilter, PatternMustMatchEveryMessage) {
  const auto parsed = platform::log::parse_filter("trace/serial.*loop");
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_TRUE(parsed.filter.matches("serial error: x, exiting serial loop"));
  EXPECT_FALSE(parsed.filter.matches("tick"));
}

// A message far longer than the stack is deep: matching must neither recurse
// per character nor take more than linear time.
TEST(LogFilter, PatternMatchesAMegabyteLine) {
  const auto parsed = platform::log::parse_filter("error/g.*zzz");
  ASSERT_TRUE(parsed.warnings.empty());
  const std::string long_text(1 << 20, 'g');
  const struct {
    std::string message;
    bool matches;
  } cases[] = {
      {long_text + "zzz", true},
      {"zzz" + long_text, false},
      {long_text, false},
      {"x" + long_text + "zzz" + long_text, true},
  };
  for (const auto& [message, matches] : cases) {
    EXPECT_EQ(parsed.filter.matches(message), matches) << message.substr(0, 8);
  }
}

TEST(LogFilter, BadPatternIsReportedAndDropped) {
  const auto parsed = platform::log::parse_filter("info/a(b");
  ASSERT_EQ(parsed.warnings.size(), 1u);
  EXPECT_TRUE(parsed.warnings[0].starts_with("warning: invalid regex filter - "));
  EXPECT_GT(parsed.warnings[0].size(), std::string("warning: invalid regex filter - ").size());
  EXPECT_TRUE(parsed.filter.matches("anything"));
  EXPECT_TRUE(parsed.filter.enabled(Level::Info, kHost));
}

TEST(LogLine, LevelTargetMessage) {
  EXPECT_EQ(platform::log::format_line(Level::Error, "kiv_backend", "callback failed"),
            "ERROR:kiv_backend: callback failed\n");
  EXPECT_EQ(platform::log::format_line(Level::Trace, "vemo_host_server", "tick"),
            "TRACE:vemo_host_server: tick\n");
}

// Every message is written as one line that shows what it holds: control
// characters, line and paragraph separators and bidirectional controls are
// escaped, so a value with a line feed or a line separator cannot forge a
// second line, a right-to-left override cannot show the line reversed, and
// no control character drives the terminal. Everything else is written as it is.
TEST(LogLine, WhatCouldBreakOrDisguiseTheLineIsEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"no callback named a\nERROR:kiv_backend: forged",
       "no callback named a\\nERROR:kiv_backend: forged"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {std::string("nul\0 bell\x07 esc\x1b[31m del\x7f", 24),
       "nul\\u{0} bell\\u{7} esc\\u{1b}[31m del\\u{7f}"},
      {"csi\u009b end\u0085", "csi\\u{9b} end\\u{85}"},
      {"no callback named a\u2028ERROR:kiv_backend: forged\u2029",
       "no callback named a\\u{2028}ERROR:kiv_backend: forged\\u{2029}"},
      {"embed\u202a\u202b pop\u202c override\u202d\u202e",
       "embed\\u{202a}\\u{202b} pop\\u{202c} override\\u{202d}\\u{202e}"},
      {"isolate\u2066\u2067\u2068 pop\u2069", "isolate\\u{2066}\\u{2067}\\u{2068} pop\\u{2069}"},
      {"set\u200b_chan zwnj\u200c zwj\u200d marks\u200e\u200f\u061c bom\ufeff",
       "set\\u{200b}_chan zwnj\\u{200c} zwj\\u{200d} marks\\u{200e}\\u{200f}\\u{61c} "
       "bom\\u{feff}"},
      // The neighbours of those ranges, and bytes that are no UTF-8 (a
      // separator cut short among them), are written as they are.
      {"quote \" backslash \\ \u00e9 \u2027\u202f\u2065\u206a",
       "quote \" backslash \\ \u00e9 \u2027\u202f\u2065\u206a"},
      {"\u200a\u2010 \u061b\u061d \ufefe\uff00", "\u200a\u2010 \u061b\u061d \ufefe\uff00"},
      {"bad \xff \xe2\x80 end \xe2\x80", "bad \xff \xe2\x80 end \xe2\x80"},
  };
  for (const auto& [message, written] : cases) {
    EXPECT_EQ(platform::log::format_line(Level::Error, "kiv_backend", message),
              "ERROR:kiv_backend: " + written + "\n");
  }
}

} // namespace
