/*
 * Tests `format_report` on error chains built from `Link`, a stub error whose display and
 * description are its text and whose cause is the next link. The cases cover an error with no
 * cause, chains placed in `next_error`, and a wrapped chain whose top link supplies the error's
 * own text.
 */
#include "vemo_host_server/report.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vemo_host_server/error.hpp"

namespace {

using vemo_host_server::Error;
using vemo_host_server::ErrorKind;

// A lower-layer error with its own display text and, optionally, a cause.
class Link : public platform::ErrorObject {
public:
  Link(std::string text, std::unique_ptr<Link> inner)
      : text_(std::move(text)), inner_(std::move(inner)) {}
  std::string description() const override { return text_; }
  const ErrorObject* cause() const override { return inner_.get(); }
  std::string display() const override { return text_; }
  std::string debug() const override { return "Link"; }

private:
  std::string text_;
  std::unique_ptr<Link> inner_;
};

// The chain `texts`, the first text outermost.
std::unique_ptr<Link> chain(const std::vector<std::string>& texts) {
  // Links are built from the innermost text outwards, each new link owning the one made before it.
  // An empty list yields null.
  std::unique_ptr<Link> inner;
  for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
    inner = std::make_unique<Link>(*text, std::move(inner));
  }
  return inner;
}

struct ReportCase {
  const char* label;
  std::function<Error()> make;
  std::string report;
};

class Report : public testing::TestWithParam<ReportCase> {
protected:
  // Clearing the variable means no backtrace is captured, so the report ends after its last
  // "Caused by" line.
  void SetUp() override { ::unsetenv("VEMO_BACKTRACE"); }
};

TEST_P(Report, NamesTheErrorThenEachCauseInOrder) {
  EXPECT_EQ(vemo_host_server::format_report(GetParam().make()), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, Report,
    testing::Values(
        ReportCase{"no_cause", [] { return Error::msg("outer"); }, "Error: outer\n"},
        ReportCase{"one_cause",
                   [] {
                     Error error = Error::msg("outer");
                     error.state().next_error = chain({"middle"});
                     return error;
                   },
                   "Error: outer\nCaused by: middle\n"},
        ReportCase{"three_chained_causes",
                   [] {
                     Error error = Error::msg("outer");
                     error.state().next_error = chain({"first", "second", "third"});
                     return error;
                   },
                   "Error: outer\nCaused by: first\nCaused by: second\nCaused by: third\n"},
        // A wrapped error is the error's own text; its causes follow.
        ReportCase{"wrapped_with_two_causes",
                   [] {
                     // `IoError` passes the wrapped error's cause on. The top link gives the
                     // "Error" line, and its two inner links follow as causes.
                     return Error::wrap(ErrorKind::IoError,
                                        platform::ErrorBox(chain({"wrapped", "below", "bottom"})));
                   },
                   "Error: wrapped\nCaused by: below\nCaused by: bottom\n"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
