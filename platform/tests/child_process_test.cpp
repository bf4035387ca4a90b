/*
 * Tests run_child: the exit status, stdout and stderr both collected into output, standard input
 * at end of file, and a missing program reported as ENOENT.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RunChild, CapturesBothStreamsAndTheStatus) {
  const auto outcome = platform::run_child("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->exit_status, 3);
  // find is used because the order of the two streams within output is not fixed.
  EXPECT_NE(outcome->output.find("out\n"), std::string::npos);
  EXPECT_NE(outcome->output.find("err\n"), std::string::npos);
}

TEST(RunChild, StandardInputIsTheNullDevice) {
  const auto outcome = platform::run_child("sh", {"-c", "cat; echo done"});
  ASSERT_TRUE(outcome);
  // cat gets end of file at once and writes nothing, so only "done\n" remains.
  EXPECT_EQ(outcome->output, "done\n");
}

TEST(RunChild, AMissingProgramIsAStartFailure) {
  const auto outcome = platform::run_child("no-such-program-anywhere", {"x"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().os_code(), ENOENT);
}

} // namespace
