/*
 * Tests the host `Error` type by checking, for each kind, what `description`, `display`, `cause`
 * and `debug` return. Wrapped kinds use `Layer`, a stub lower-layer error whose own cause is an
 * EIO errno error. `Msg` and `HostError` carry their own text, and wrapped kinds answer with the
 * wrapped error's texts. `IoError`, `WebguiError` and `MessagePackError` pass the wrapped error's
 * cause on, while `TamberError`, `SerialError` and `ErrnoError` report none. A cause placed in the
 * state's `next_error` is returned by `cause()`. Setting `VEMO_BACKTRACE` when an error is created
 * attaches a backtrace.
 */
#include "vemo_host_server/error.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace {

using vemo_host_server::Error;
using vemo_host_server::ErrorKind;

// A lower-layer error with fixed texts and, optionally, a cause of its own.
class Layer : public platform::ErrorObject {
public:
  // With a cause, `cause()` returns an EIO errno error, so a kind that passes the cause on shows
  // "EIO" as its cause's debug text.
  explicit Layer(bool with_cause) {
    if (with_cause) {
      inner_ = std::make_unique<platform::ErrnoError>(EIO);
    }
  }
  std::string description() const override { return "layer description"; }
  const ErrorObject* cause() const override { return inner_.get(); }
  std::string display() const override { return "layer display"; }
  std::string debug() const override { return "Layer"; }

private:
  platform::ErrorBox inner_;
};

struct HostErrorCase {
  std::string name;
  std::function<Error()> make;
  std::string description;
  std::string display;
  std::optional<std::string> cause_debug;
  std::string debug;
};

class HostErrorOperations : public testing::TestWithParam<HostErrorCase> {
protected:
  // The variable is cleared before each case so no backtrace is captured, which the expected
  // "backtrace: None" texts depend on.
  void SetUp() override { ::unsetenv("VEMO_BACKTRACE"); }
};

TEST_P(HostErrorOperations, AnswerAsTheKindSays) {
  const auto& c = GetParam();
  const Error error = c.make();
  EXPECT_EQ(error.description(), c.description);
  EXPECT_EQ(error.display(), c.display);
  if (c.cause_debug) {
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->debug(), *c.cause_debug);
  } else {
    EXPECT_EQ(error.cause(), nullptr);
  }
  EXPECT_EQ(error.debug(), c.debug);
}

// The debug text of a state with neither a chained error nor a backtrace.
const std::string kNoState = "State { next_error: None, backtrace: None }";

// Every wrapped case uses a `Layer` that has a cause, so a missing cause in a case comes from the
// kind, not from the layer.
Error wrapped(ErrorKind kind) {
  return Error::wrap(kind, std::make_unique<Layer>(true));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostErrorOperations,
    testing::Values(
        HostErrorCase{"Msg", [] { return Error::msg("IPv6 interface support not implemented."); },
                      "IPv6 interface support not implemented.",
                      "IPv6 interface support not implemented.", std::nullopt,
                      "Error(Msg(\"IPv6 interface support not implemented.\"), " + kNoState + ")"},
        HostErrorCase{"MsgWithQuote", [] { return Error::msg("say \"x\""); }, "say \"x\"",
                      "say \"x\"", std::nullopt, "Error(Msg(\"say \\\"x\\\"\"), " + kNoState + ")"},
        HostErrorCase{"HostError", [] { return Error::host("abc"); }, "HostError", "HostError: abc",
                      std::nullopt, "Error(HostError(\"abc\"), " + kNoState + ")"},
        HostErrorCase{"IoErrorPassesTheCauseOn", [] { return wrapped(ErrorKind::IoError); },
                      "layer description", "layer display", "EIO",
                      "Error(IoError(Layer), " + kNoState + ")"},
        HostErrorCase{"TamberErrorHasNoCause", [] { return wrapped(ErrorKind::TamberError); },
                      "layer description", "layer display", std::nullopt,
                      "Error(TamberError(Layer), " + kNoState + ")"},
        HostErrorCase{"SerialErrorHasNoCause", [] { return wrapped(ErrorKind::SerialError); },
                      "layer description", "layer display", std::nullopt,
                      "Error(SerialError(Layer), " + kNoState + ")"},
        HostErrorCase{"WebguiErrorPassesTheCauseOn", [] { return wrapped(ErrorKind::WebguiError); },
                      "layer description", "layer display", "EIO",
                      "Error(WebguiError(Layer), " + kNoState + ")"},
        HostErrorCase{"ErrnoError",
                      [] {
                        // The description is the system's message for the errno, and the display
                        // puts the errno name before that message.
                        return Error::wrap(ErrorKind::ErrnoError,
                                           std::make_unique<platform::ErrnoError>(ENODEV));
                      },
                      "No such device", "ENODEV: No such device", std::nullopt,
                      "Error(ErrnoError(ENODEV), " + kNoState + ")"},
        HostErrorCase{"MessagePackErrorPassesTheCauseOn",
                      [] { return wrapped(ErrorKind::MessagePackError); }, "layer description",
                      "layer display", "EIO", "Error(MessagePackError(Layer), " + kNoState + ")"}),
    [](const auto& info) { return info.param.name; });

// A `Msg` has no cause of its own, so the errno set in `next_error` is the cause, and `debug`
// shows it as `Some(EPERM)`.
TEST(HostError, ChainedCauseWinsOverTheKind) {
  ::unsetenv("VEMO_BACKTRACE");
  Error error = Error::msg("outer");
  error.state().next_error = std::make_unique<platform::ErrnoError>(EPERM);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->debug(), "EPERM");
  EXPECT_EQ(error.debug(),
            "Error(Msg(\"outer\"), State { next_error: Some(EPERM), backtrace: None })");
}

// The variable is read when the error is created, so unsetting it right afterwards leaves the
// captured backtrace in place.
TEST(HostError, CarriesABacktraceWhenAsked) {
  ::setenv("VEMO_BACKTRACE", "1", 1);
  const Error error = Error::msg("x");
  ::unsetenv("VEMO_BACKTRACE");
  ASSERT_NE(error.state().backtrace, nullptr);
  EXPECT_TRUE(
      error.debug().starts_with("Error(Msg(\"x\"), State { next_error: None, backtrace: Some("));
}

} // namespace
