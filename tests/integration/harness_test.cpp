// The harness's own promises that the whole-program tests lean on: output
// split into lines per stream, the environment as asked, and waits that end
// at their time-out instead of hanging.
#include <csignal>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "free_ports.hpp"
#include "platform/fd/unique_fd.hpp"
#include "ws_client.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

std::expected<ChildProcess, HarnessError> shell(const std::string& script, EnvChanges env = {}) {
  return ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = std::move(env)});
}

TEST(ChildProcess, SplitsEachStreamIntoLines) {
  // The last piece has no line feed and there is an empty line before it, so both an unterminated
  // tail and an empty line must come back as lines of their own.
  auto child = shell("printf 'one\\ntwo\\n\\nlast'; printf 'problem\\n' >&2");
  ASSERT_TRUE(child) << child.error();
  for (const char* expected : {"one", "two", "", "last"}) {
    auto line = child->next_line(Stream::out, 5000ms);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, expected);
  }
  EXPECT_FALSE(child->next_line(Stream::out, 5000ms)) << "a line after the end";
  // Waiting on the text "prob" still returns the whole line, "problem".
  auto problem = child->wait_stderr_line("prob", 5000ms);
  ASSERT_TRUE(problem) << problem.error();
  EXPECT_EQ(*problem, "problem");
  EXPECT_EQ(child->wait_exit(5000ms), exited_with(0));
  // The collected text is the raw output with its line feeds, and no line feed is added after
  // "last".
  EXPECT_EQ(child->stdout_text(), "one\ntwo\n\nlast");
}

TEST(ChildProcess, SetsAndRemovesEnvironmentVariables) {
  ::setenv("VEMO_HARNESS_REMOVED", "inherited", 1);
  // The exit code 3 checks that the shell's own status comes through the wait.
  auto child = shell("echo \"${VEMO_HARNESS_SET}-${VEMO_HARNESS_REMOVED:-gone}\"; exit 3",
                     {{"VEMO_HARNESS_SET", "given"}, {"VEMO_HARNESS_REMOVED", std::nullopt}});
  ::unsetenv("VEMO_HARNESS_REMOVED");
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait_exit(5000ms), exited_with(3));
  EXPECT_EQ(child->stdout_text(), "given-gone\n");
}

TEST(ChildProcess, WaitsEndAtTheirTimeOutAndKillEndsTheChild) {
  // exec replaces the shell with sleep, so the pid is the sleeping process itself and killing it
  // leaves no orphan behind.
  auto child = shell("echo started; exec sleep 60");
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->wait_stdout_line("started", 5000ms));
  // A short wait must come back empty rather than block until the child ends.
  EXPECT_FALSE(child->wait_stdout_line("never", 200ms));
  EXPECT_FALSE(child->wait_exit(200ms));
  const pid_t pid = child->pid();
  child->kill();
  // Signal 0 only probes for the process, and a zombie still answers it, so this expects kill to
  // have collected the child as well.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is still there";
}

TEST(ChildProcess, StartsOnlyWhatExists) {
  auto child = ChildProcess::spawn({.program = "/nonexistent/program"});
  ASSERT_FALSE(child);
  // The error must name the program that could not be started.
  EXPECT_NE(child.error().display().find("/nonexistent/program"), std::string::npos);
}

// A listener whose connections are never accepted or answered.
struct SilentListener {
  // Close-on-exec keeps children spawned by other tests from holding this listener.
  platform::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is zeroed, so the port is 0 and the system picks one; getsockname then reads
    // that port back.
    socklen_t size = sizeof address;
    ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size);
    ::listen(socket.get(), 4);
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
};

TEST(WsClient, GivesUpOnAServerThatNeverAnswers) {
  SilentListener listener;
  // A port of 0 means the setup above failed.
  ASSERT_NE(listener.port, 0);
  auto client = WsClient::connect(listener.port, 300ms);
  ASSERT_FALSE(client);
  // "handshake" in the error shows the client got past connecting and timed out later.
  EXPECT_NE(client.error().display().find("handshake"), std::string::npos) << client.error();
}

TEST(WsClient, GivesUpWhenNothingListens) {
  // Nothing listens on a fresh pair, so the connection is refused and the error names the
  // connecting stage.
  auto port = free_port_pair();
  ASSERT_TRUE(port) << port.error();
  auto client = WsClient::connect(*port, 300ms);
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().display().find("connecting"), std::string::npos) << client.error();
}

TEST(FreePorts, BothPortsOfThePairCanBeListenedOn) {
  auto port = free_port_pair();
  ASSERT_TRUE(port) << port.error();
  SilentListener unused; // keeps the system from handing out the pair meanwhile
  // A pair is the returned port and the one after it.
  for (const std::uint16_t candidate : {*port, static_cast<std::uint16_t>(*port + 1)}) {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(candidate);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << candidate;
    EXPECT_EQ(::listen(socket.get(), 1), 0) << candidate;
    auto listening = wait_until_listening(candidate, 1000ms);
    EXPECT_TRUE(listening) << listening.error();
  }
}

TEST(FreePorts, PairsLieOutsideTheEphemeralPortsAndDoNotRepeat) {
  // An outgoing connection anywhere on the machine gets an ephemeral port; a
  // pair among them could be taken between the check and the program's bind.
  const PortRange ephemeral = ephemeral_ports();
  std::set<std::uint16_t> seen;
  // Twenty draws give repeats a chance to show.
  for (int i = 0; i < 20; ++i) {
    auto port = free_port_pair();
    ASSERT_TRUE(port) << port.error();
    for (const std::uint16_t taken : {*port, static_cast<std::uint16_t>(*port + 1)}) {
      // The range is inclusive at both ends, so a port equal to first or last counts as ephemeral.
      EXPECT_TRUE(taken < ephemeral.first || taken > ephemeral.last)
          << taken << " in " << ephemeral.first << "-" << ephemeral.last;
    }
    // insert reports false for a port already in the set.
    EXPECT_TRUE(seen.insert(*port).second) << *port << " came twice";
  }
}

} // namespace
} // namespace integration
