#include "platform/process/child_process.hpp"

#include <csignal>

#include <fcntl.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/fd/unique_fd.hpp"

namespace {

TEST(RunChild, CapturesBothStreamsAndTheStatus) {
  const auto outcome = platform::run_child("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->exit_status, 3);
  EXPECT_NE(outcome->output.find("out\n"), std::string::npos);
  EXPECT_NE(outcome->output.find("err\n"), std::string::npos);
}

TEST(RunChild, StandardInputIsTheNullDevice) {
  const auto outcome = platform::run_child("sh", {"-c", "cat; echo done"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->output, "done\n");
}

// The child starts clean whatever the parent holds: a descriptor without
// close-on-exec is not passed on, an ignored or blocked signal is not either.
TEST(RunChild, ChildGetsOnlyItsStandardStreamsAndDefaultSignals) {
  const platform::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable.valid());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);

  // The shell reads its own status with built-ins only: a command it forked
  // for that could read it while the shell blocks every signal around a fork.
  const auto outcome = platform::run_child(
      "sh", {"-c", "ls /proc/$$/fd; while read -r line; do case $line in SigBlk:*|SigIgn:*) "
                   "echo \"$line\";; esac; done < /proc/$$/status"});

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->output, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(RunChild, AMissingProgramIsAStartFailure) {
  const auto outcome = platform::run_child("no-such-program-anywhere", {"x"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().os_code(), ENOENT);
}

} // namespace
