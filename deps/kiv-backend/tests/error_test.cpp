/*
 * Checks the text an error gives through description, display, debug and cause for message, KIV
 * and WebSocket errors, and for a custom error. The backtrace variable is cleared before errors
 * are made, so that their debug text can be compared against kNoState.
 */
#include "kiv_backend/error.hpp"

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// The debug tail of an error that has no chained error and no backtrace.
const std::string kNoState = "State { next_error: None, backtrace: None }";

TEST(KivError, TextKinds) {
  ::unsetenv("VEMO_BACKTRACE");
  const auto started = kiv_backend::Error::msg("server already started");
  EXPECT_EQ(started.description(), "server already started");
  EXPECT_EQ(started.display(), "server already started");
  EXPECT_EQ(started.cause(), nullptr);
  EXPECT_EQ(started.debug(), "Error(Msg(\"server already started\"), " + kNoState + ")");

  const auto poison = kiv_backend::Error::kiv("poison error");
  EXPECT_EQ(poison.kind(), kiv_backend::ErrorKind::KIVError);
  // A KIV error's description is only its kind name; display adds ": " and the message.
  EXPECT_EQ(poison.description(), "KIVError");
  EXPECT_EQ(poison.display(), "KIVError: poison error");
  EXPECT_EQ(poison.cause(), nullptr);
  EXPECT_EQ(poison.debug(), "Error(KIVError(\"poison error\"), " + kNoState + ")");

  const auto quoted = kiv_backend::Error::msg("a \"b\"");
  EXPECT_EQ(quoted.display(), "a \"b\"");
  // Quotes are escaped in debug text but shown as they are by display.
  EXPECT_EQ(quoted.debug(), "Error(Msg(\"a \\\"b\\\"\"), " + kNoState + ")");
}

TEST(KivError, WsErrorGivesTheUnderlyingCause) {
  ::unsetenv("VEMO_BACKTRACE");
  auto io = std::make_unique<platform::IoError>(platform::IoError::custom(
      "Other", "connection lost", std::make_unique<platform::ErrnoError>(ECONNRESET)));
  const auto error = kiv_backend::Error::ws(std::move(io));
  // Display gives the IO error's message, and cause reaches the errno error below it.
  EXPECT_EQ(error.display(), "connection lost");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->debug(), "ECONNRESET");
}

TEST(CustomError, PlainText) {
  const kiv_backend::CustomError error("poison error");
  EXPECT_EQ(error.description(), "poison error");
  EXPECT_EQ(error.display(), "poison error");
  EXPECT_EQ(error.cause(), nullptr);
  EXPECT_EQ(error.debug(), "CustomError { desc: \"poison error\" }");
}

} // namespace
