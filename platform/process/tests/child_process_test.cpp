#include "platform/process/child_process.hpp"

#include <csignal>

#include <fcntl.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/fd/unique_fd.hpp"

namespace {

// The child's status, and what it wrote.
struct Ran {
  int exit_status;
  std::string output;
};

Ran run(const std::string& script) {
  std::string output;
  const auto outcome = platform::run_child("sh", {"-c", script},
                                           [&output](std::string_view piece) { output += piece; });
  EXPECT_TRUE(outcome) << outcome.error().display();
  return {outcome ? outcome->exit_status : -1, output};
}

TEST(RunChild, CapturesBothStreamsAndTheStatus) {
  const Ran ran = run("echo out; echo err >&2; exit 3");
  EXPECT_EQ(ran.exit_status, 3);
  EXPECT_NE(ran.output.find("out\n"), std::string::npos);
  EXPECT_NE(ran.output.find("err\n"), std::string::npos);
}

TEST(RunChild, StandardInputIsTheNullDevice) {
  EXPECT_EQ(run("cat; echo done").output, "done\n");
}

// Without a taker the output is read and dropped: the child is not held up
// by a full pipe, and its status still comes back.
TEST(RunChild, WithoutATakerTheOutputIsDrainedAndDropped) {
  const auto outcome = platform::run_child("sh", {"-c", "head -c 1000000 /dev/zero; exit 4"});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->exit_status, 4);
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
  const Ran ran = run("ls /proc/$$/fd; while read -r line; do case $line in SigBlk:*|SigIgn:*) "
                      "echo \"$line\";; esac; done < /proc/$$/status");

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(ran.output, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(RunChild, AMissingProgramIsAStartFailure) {
  const auto outcome = platform::run_child("no-such-program-anywhere", {"x"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().os_code(), ENOENT);
}

} // namespace
