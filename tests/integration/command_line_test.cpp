// The program's command line, its start-up error report and exit statuses,
// and the warnings about a malformed log filter, seen from outside.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at each '\n'; a final newline adds no empty line, so "a\nb" and "a\nb\n" both give two
  // lines.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    // Text after the last newline is still a line.
    lines.push_back(text.substr(start));
  }
  return lines;
}

std::string first_line(const std::string& text) {
  // With no newline, find returns npos and substr returns the whole text.
  return text.substr(0, text.find('\n'));
}

// A line the program must write: whole, or only its beginning when the rest
// comes from the system or a library.
struct ExpectedLine {
  std::string text;
  bool prefix_only = false;
};

void expect_line(const std::string& line, const ExpectedLine& expected, const std::string& shown) {
  if (expected.prefix_only) {
    EXPECT_TRUE(line.starts_with(expected.text)) << shown;
    // A prefix-only line must still carry the part that comes from the system or the library.
    EXPECT_GT(line.size(), expected.text.size()) << "nothing after the fixed beginning in " << line;
  } else {
    EXPECT_EQ(line, expected.text) << shown;
  }
}

TEST(CommandLine, VersionGoesToStandardOutput) {
  auto run = Program::run({"--version"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, exited_with(0));
  const auto lines = lines_of(run->out);
  ASSERT_EQ(lines.size(), 1u) << run->out;
  // Only the end is fixed, so anything before the version, such as the program's name, passes.
  EXPECT_TRUE(lines[0].ends_with("0.1.1")) << lines[0];
  EXPECT_EQ(run->err, "");
}

TEST(CommandLine, HelpListsTheThreeOptionsWithTheirTexts) {
  auto run = Program::run({"--help"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, exited_with(0));
  EXPECT_EQ(run->err, "");
  const std::pair<const char*, const char*> options[] = {
      {"--device", "the serial device"},
      {"--no-browser", "Don't open the notebook in a browser after startup."},
      {"--http-server-addr", "The port to open the HTTP server. (For port N, will open N for "
                             "http:// and N+1 for ws://)"},
  };
  for (const auto& [option, help] : options) {
    const auto at = run->out.find(option);
    ASSERT_NE(at, std::string::npos) << option << " missing in\n" << run->out;
    // The help text follows its option, before the next option starts.
    const auto text_at = run->out.find(help, at);
    ASSERT_NE(text_at, std::string::npos) << help << " missing after " << option;
    // The next "\n  -" after the option and the next one after its text must be the same, so no
    // other option lies between them; for the last option both are npos.
    EXPECT_EQ(run->out.find("\n  -", at), run->out.find("\n  -", text_at))
        << help << " is not " << option << "'s";
  }
}

// The flag takes no value; given one, the command line is refused before
// anything starts (else the address below would fail the start instead).
TEST(CommandLine, NoBrowserWithAValueIsRefused) {
  // The empty value is refused as well.
  for (const std::string value : {"false", "0", "off", "1", "no", "true", ""}) {
    SCOPED_TRACE(value);
    // A bare port fails the start with "Error: invalid socket address" (see port_alone), so a
    // refusal without "Error: " shows the command line was rejected first.
    auto run = Program::run({"--no-browser=" + value, "--http-server-addr", "3410"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, exited_with(1));
    EXPECT_EQ(run->out, "");
    EXPECT_FALSE(run->err.starts_with("Error: ")) << run->err;
    EXPECT_NE(run->err.find("no-browser"), std::string::npos) << run->err;
  }
}

struct StartFailure {
  const char* label;
  // gtest prints the parameter through PrintTo, so failures show the label.
  friend void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.label; }
  std::string address;
  ExpectedLine first_line;
};

class StartFailureTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailureTest, ReportsOnStandardErrorWithStatusOne) {
  auto run =
      Program::run({"--no-browser", "--http-server-addr", GetParam().address}, {}, {}, 30000ms);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, exited_with(1));
  EXPECT_EQ(run->out, "");
  expect_line(first_line(run->err), GetParam().first_line, run->err);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, StartFailureTest,
    ::testing::Values(
        StartFailure{"ipv6", "[::1]:3410", {"Error: IPv6 interface support not implemented."}},
        StartFailure{"ipv6_with_a_zone",
                     "[fe80::1%1]:3410",
                     {"Error: IPv6 interface support not implemented."}},
        StartFailure{"port_alone", "3410", {"Error: invalid socket address"}},
        StartFailure{"port_too_big", "0.0.0.0:70000", {"Error: invalid port value"}},
        StartFailure{"unresolvable_host",
                     "no-such-host.invalid:3410",
                     {"Error: failed to lookup address information: ", true}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ErrorReport, IsExactlyOneLineWithoutBacktrace) {
  auto run = Program::run({"--http-server-addr", "[::1]:3410"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, exited_with(1));
  // The whole of standard error: one line with its newline and nothing more.
  EXPECT_EQ(run->err, "Error: IPv6 interface support not implemented.\n");
}

struct BacktraceCase {
  const char* label;
  friend void PrintTo(const BacktraceCase& c, std::ostream* out) { *out << c.label; }
  // nullopt leaves VEMO_BACKTRACE unset.
  std::optional<std::string> value;
  bool traced;
};

class BacktraceTest : public ::testing::TestWithParam<BacktraceCase> {};

TEST_P(BacktraceTest, StackTraceFollowsTheReportWhenAsked) {
  auto run =
      Program::run({"--http-server-addr", "[::1]:3410"}, {{"VEMO_BACKTRACE", GetParam().value}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, exited_with(1));
  const auto lines = lines_of(run->err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Error: IPv6 interface support not implemented.");
  if (GetParam().traced) {
    ASSERT_GE(lines.size(), 2u) << "no stack trace in\n" << run->err;
    EXPECT_FALSE(lines[1].empty());
    EXPECT_TRUE(run->err.ends_with("\n"));
  } else {
    EXPECT_EQ(lines.size(), 1u) << run->err;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, BacktraceTest,
                         ::testing::Values(BacktraceCase{"unset", std::nullopt, false},
                                           BacktraceCase{"zero", "0", false},
                                           BacktraceCase{"one", "1", true},
                                           BacktraceCase{"empty_counts_as_set", "", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ErrorReport, UnwritableStandardErrorEndsWithStatus101) {
  auto run = Program::run({"--http-server-addr", "[::1]:3410"}, {}, StderrMode::closed_pipe);
  ASSERT_TRUE(run) << run.error();
  // When the report cannot be written, the status is 101 instead of 1.
  EXPECT_EQ(run->status, exited_with(101));
}

struct LogFilterCase {
  const char* label;
  friend void PrintTo(const LogFilterCase& c, std::ostream* out) { *out << c.label; }
  std::string filter;
  ExpectedLine warning;
};

class LogFilterTest : public ::testing::TestWithParam<LogFilterCase> {};

TEST_P(LogFilterTest, WarnsOnStandardOutputAndStartsAnyway) {
  // The address fails right after the filter is read, so the run ends at once.
  auto run = Program::run({"--http-server-addr", "3410"}, {{"VEMO_LOG", GetParam().filter}});
  ASSERT_TRUE(run) << run.error();
  const auto out = lines_of(run->out);
  ASSERT_EQ(out.size(), 1u) << run->out;
  // The warning about the filter is the only line on standard output, and it comes before the
  // address error on standard error.
  expect_line(out[0], GetParam().warning, out[0]);
  EXPECT_EQ(run->err, "Error: invalid socket address\n");
  EXPECT_EQ(run->status, exited_with(1));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, LogFilterTest,
    ::testing::Values(
        LogFilterCase{"two_slashes",
                      "a/b/c",
                      {"warning: invalid logging spec 'a/b/c', ignoring it (too many '/'s)"}},
        LogFilterCase{"bad_level",
                      "vemo_host_server=loud",
                      {"warning: invalid logging spec 'loud', ignoring it"}},
        LogFilterCase{
            "bad_pattern", "vemo_host_server/[", {"warning: invalid regex filter - ", true}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace integration
