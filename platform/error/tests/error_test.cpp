/*
 * Tests the VEMO_BACKTRACE switch, the debug text of State, and the two forms of IoError.
 * BacktraceVariable sets the variable around a test and, on destruction, restores the previous
 * value or its absence, so one case's setting does not leak into the next.
 */
#include "platform/error/error.hpp"

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Sets or removes VEMO_BACKTRACE for one test and restores it after.
class BacktraceVariable {
public:
  explicit BacktraceVariable(const char* value) {
    // The old value is copied at once, because the pointer from getenv may not survive the setenv
    // that follows.
    if (const char* old = std::getenv("VEMO_BACKTRACE")) {
      saved_ = old;
    }
    if (value != nullptr) {
      ::setenv("VEMO_BACKTRACE", value, 1);
    } else {
      ::unsetenv("VEMO_BACKTRACE");
    }
  }
  ~BacktraceVariable() {
    if (saved_) {
      ::setenv("VEMO_BACKTRACE", saved_->c_str(), 1);
    } else {
      ::unsetenv("VEMO_BACKTRACE");
    }
  }

private:
  std::optional<std::string> saved_;
};

struct BacktraceCase {
  const char* value;
  bool captured;
};

// Parameterised over the variable's value and whether a trace is then expected.
class StateCapture : public testing::TestWithParam<BacktraceCase> {};

TEST_P(StateCapture, ReadsTheVariableForEveryErrorMade) {
  const BacktraceVariable variable(GetParam().value);
  const platform::State state = platform::State::capture();
  EXPECT_EQ(state.backtrace != nullptr, GetParam().captured);
  if (GetParam().captured) {
    // Only the prefix is fixed, since the text of the trace varies with the build and the call
    // site.
    EXPECT_TRUE(state.debug().starts_with("State { next_error: None, backtrace: Some("));
    EXPECT_FALSE(state.backtrace->debug().empty());
  } else {
    EXPECT_EQ(state.debug(), "State { next_error: None, backtrace: None }");
  }
}

// Unset and exactly "0" turn traces off; any other value, even an empty one, turns them on.
INSTANTIATE_TEST_SUITE_P(Values, StateCapture,
                         testing::Values(BacktraceCase{nullptr, false}, BacktraceCase{"0", false},
                                         BacktraceCase{"1", true}, BacktraceCase{"", true},
                                         BacktraceCase{"full", true}));

TEST(State, ShowsItsChainedCause) {
  // Removing the variable keeps the expected text free of a trace.
  const BacktraceVariable variable(nullptr);
  platform::State state = platform::State::capture();
  state.next_error = std::make_unique<platform::ErrnoError>(ENOENT);
  EXPECT_EQ(state.debug(), "State { next_error: Some(ENOENT), backtrace: None }");
}

TEST(IoError, OperatingSystemAndCustomForms) {
  const auto os = platform::IoError::from_errno(ENOENT);
  // Relies on the C library's message for ENOENT and on ENOENT being 2.
  EXPECT_EQ(os.display(), "No such file or directory (os error 2)");
  EXPECT_EQ(os.debug(), "Os { code: 2, kind: ENOENT, message: \"No such file or directory\" }");
  EXPECT_EQ(os.cause(), nullptr);

  const auto custom = platform::IoError::custom("InvalidInput", "invalid socket address");
  EXPECT_EQ(custom.display(), "invalid socket address");
  EXPECT_EQ(custom.description(), "invalid socket address");
  EXPECT_EQ(custom.debug(), "Custom { kind: InvalidInput, error: \"invalid socket address\" }");

  const auto wrapping =
      platform::IoError::custom("Other", "wrapped", std::make_unique<platform::ErrnoError>(EACCES));
  ASSERT_NE(wrapping.cause(), nullptr);
  EXPECT_EQ(wrapping.cause()->debug(), "EACCES");
}

} // namespace
