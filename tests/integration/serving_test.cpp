// The program as a server: the line it prints once it serves, the browser
// launch without a launcher and with one that writes much, the page and its
// configuration script over HTTP, a WebSocket port that is taken, and the
// orderly end after stop and continue.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "free_ports.hpp"
#include "host_under_test.hpp"
#include "http_get.hpp"
#include "platform/fd/unique_fd.hpp"
#include "proc_status.hpp"
#include "program.hpp"
#include "pushes.hpp"
#include "temp_dir.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t count_lines_containing(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    count += line.find(needle) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Ends the program with SIGKILL and reads what it wrote until then.
void end_and_drain(ChildProcess& program) {
  program.kill();
  auto drained = program.wait_exit(5000ms);
  EXPECT_TRUE(drained) << drained.error();
}

// True once the kernel reports the process as stopped.
bool wait_until_stopped(pid_t pid, milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) STATE ...": the name may hold blanks and parentheses.
    const auto name_end = text.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Waits until the program pushes to a browser, so it is past its start-up.
void expect_serving(HostUnderTest& host) {
  auto client = host.connect();
  ASSERT_TRUE(client) << client.error();
  auto record = next_record(*client, 5000ms);
  ASSERT_TRUE(record) << record.error();
}

TEST(Serving, WithoutBrowserPrintsTheListeningLineAlone) {
  auto host = HostUnderTest::start();
  ASSERT_TRUE(host) << host.error();
  expect_serving(*host);
  end_and_drain(host->program());
  EXPECT_EQ(host->program().stdout_text(), "listening at " + host->page_address() + "\n");
}

TEST(Serving, WithoutALauncherOnThePathReportsItOnceAndGoesOnServing) {
  auto empty = TempDir::create();
  ASSERT_TRUE(empty) << empty.error();
  auto host =
      HostUnderTest::start({.no_browser = false, .env = {{"PATH", empty->path().string()}}});
  ASSERT_TRUE(host) << host.error();
  ChildProcess& program = host->program();

  auto opening = program.wait_stdout_line("Opening browser at ", 5000ms);
  ASSERT_TRUE(opening) << opening.error();
  EXPECT_EQ(*opening, "Opening browser at " + host->page_address());
  auto failed = program.wait_stderr_line("Error opening brower: ", 5000ms);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_TRUE(failed->starts_with("ERROR:vemo_host_server: Error opening brower: ")) << *failed;
  EXPECT_GT(failed->size(), std::string("ERROR:vemo_host_server: Error opening brower: ").size())
      << "no system error in " << *failed;

  expect_serving(*host);
  auto page = http_get(host->http_port(), "/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->result_int(), 200);

  end_and_drain(program);
  EXPECT_EQ(count_lines_containing(program.stderr_text(), "Error opening brower: "), 1u)
      << program.stderr_text();
  EXPECT_EQ(count_lines_containing(program.stdout_text(), "Opening browser at "), 1u)
      << program.stdout_text();
  EXPECT_EQ(count_lines_containing(program.stdout_text(), "listening at "), 0u)
      << program.stdout_text();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string config_script(std::uint16_t http_port) {
  const std::string ip = "127.0.0.1:";
  return "webgui_config = {\n" + std::string(15, ' ') + "http_addr: 'http://" + ip +
         std::to_string(http_port) + "',\n" + std::string(15, ' ') + "ws_addr: 'ws://" + ip +
         std::to_string(http_port + 1) + "',\n" + std::string(13, ' ') + "};";
}

// A stand-in for xdg-open that reports what it inherited: its descriptors
// (as "NUMBER TARGET" lines), then its blocked and ignored signals and its
// argument; then it waits (bounded) until the test lets it end.
const char* const kReportingLauncher = R"(#!/bin/sh
here=$(dirname "$0")
find /proc/$$/fd -mindepth 1 -fprintf "$here/report.tmp" '%f %l\n'
grep -E '^Sig(Blk|Ign):' /proc/$$/status >> "$here/report.tmp"
echo "argument $1" >> "$here/report.tmp"
mv "$here/report.tmp" "$here/report"
i=0
while [ ! -e "$here/release" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
)";

// The file's text once it exists, waiting at most `timeout`.
std::optional<std::string> wait_for_file(const std::filesystem::path& path, milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (Clock::now() >= until) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  return read_file(path.string());
}

TEST(Serving, LauncherStartsAfterTheAnnouncementWithOnlyItsStandardStreamsAndDefaultSignals) {
  auto folder = TempDir::create();
  ASSERT_TRUE(folder) << folder.error();
  const auto launcher = folder->path() / "xdg-open";
  std::ofstream(launcher) << kReportingLauncher;
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  auto host = HostUnderTest::start(
      {.no_browser = false, .env = {{"PATH", folder->path().string() + ":/usr/bin:/bin"}}});
  ASSERT_TRUE(host) << host.error();

  const auto report = wait_for_file(folder->path() / "report", 10000ms);
  ASSERT_TRUE(report) << "the launcher did not run";
  // The launcher is still running: the line came before it started.
  auto opening = host->program().wait_stdout_line("Opening browser at ", 5000ms);
  std::ofstream(folder->path() / "release").flush();
  ASSERT_TRUE(opening) << opening.error();
  EXPECT_EQ(*opening, "Opening browser at " + host->page_address());

  std::vector<std::string> descriptors;
  std::istringstream lines(*report);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Sig")) {
      // No signal blocked or ignored.
      EXPECT_TRUE(line.ends_with("\t0000000000000000")) << line;
    } else if (line.starts_with("argument ")) {
      EXPECT_EQ(line, "argument " + host->page_address());
    } else if (!line.ends_with(" " + launcher.string())) { // the shell reading the script
      descriptors.push_back(line.substr(0, line.find(' ')));
    }
  }
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << *report;
  EXPECT_EQ(count_lines_containing(*report, "Sig"), 2u) << *report;
}

// A stand-in for xdg-open that, once the test lets it go, writes 200 MB and ends.
const char* const kChattyLauncher = R"(#!/bin/sh
here=$(dirname "$0")
touch "$here/started"
i=0
while [ ! -e "$here/go" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
head -c 209715200 /dev/zero
)";

TEST(Serving, TheLaunchersOutputIsThrownAwayAsItComes) {
  auto folder = TempDir::create();
  ASSERT_TRUE(folder) << folder.error();
  const auto launcher = folder->path() / "xdg-open";
  std::ofstream(launcher) << kChattyLauncher;
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  auto host = HostUnderTest::start({.no_browser = false,
                                    .env = {{"PATH", folder->path().string() + ":/usr/bin:/bin"},
                                            {"VEMO_LOG", "vemo_host_server=trace"}}});
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(wait_for_file(folder->path() / "started", 10000ms)) << "the launcher did not run";
  const pid_t pid = host->program().pid();
  const std::size_t peak_before = status_field(pid, "VmHWM");

  std::ofstream(folder->path() / "go").flush();
  auto opened = host->program().wait_stderr_line("Browser opened", 60000ms);
  ASSERT_TRUE(opened) << opened.error();
  // The peak resident memory, so a rise that went again counts as well.
  constexpr std::size_t kGrowthLimitKib = 20 * 1024;
  EXPECT_LT(status_field(pid, "VmHWM"), peak_before + kGrowthLimitKib);
  expect_serving(*host);
}

struct PageCase {
  const char* target;
  int status;
  std::string content_type;
  std::string body;
};

TEST(Serving, AnswersThePageAndTheConfigurationScriptOverHttp) {
  auto host = HostUnderTest::start();
  ASSERT_TRUE(host) << host.error();
  const std::string index = read_file(VEMO_PAGE_DIR "/index.html");
  ASSERT_FALSE(index.empty());
  const PageCase cases[] = {
      {"/", 200, "text/html; charset=utf-8", index},
      {"/index.html", 200, "text/html; charset=utf-8", index},
      {"/js/webgui-cfg.js", 200, "text/plain", config_script(host->http_port())},
      {"/no/such/file", 404, "text/plain; charset=utf-8", "404 Not Found"},
  };
  for (const PageCase& page : cases) {
    SCOPED_TRACE(page.target);
    auto reply = http_get(host->http_port(), page.target);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->result_int(), page.status);
    EXPECT_EQ((*reply)[boost::beast::http::field::content_type], page.content_type);
    EXPECT_EQ(reply->body(), page.body);
  }
}

// A listening socket on 127.0.0.1:`port`, or an invalid one.
platform::UniqueFd listen_on(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    socket.reset();
  }
  return socket;
}

TEST(Serving, TakenWebSocketPortEndsTheStartWithAnErrorReport) {
  // A silent device keeps the serial side from logging meanwhile.
  auto device = FakeDevice::start({.silent = true});
  ASSERT_TRUE(device) << device.error();
  auto port = free_port_pair();
  ASSERT_TRUE(port) << port.error();
  const platform::UniqueFd taken = listen_on(static_cast<std::uint16_t>(*port + 1));
  ASSERT_TRUE(taken.valid());

  auto run = Program::run({"--no-browser", "--device", device->link(), "--http-server-addr",
                           "127.0.0.1:" + std::to_string(*port)});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, exited_with(1));
  EXPECT_TRUE(run->err.starts_with("Error: ")) << run->err;
  EXPECT_GT(run->err.find('\n'), std::string("Error: ").size()) << run->err;
}

TEST(Serving, StopAndContinueEndsTheProgramInOrder) {
  auto host = HostUnderTest::start();
  ASSERT_TRUE(host) << host.error();
  expect_serving(*host);
  ChildProcess& program = host->program();

  program.send_signal(SIGTSTP);
  ASSERT_TRUE(wait_until_stopped(program.pid(), 5000ms)) << "SIGTSTP did not stop the program";
  program.send_signal(SIGCONT);
  auto status = program.wait_exit(5000ms);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, exited_with(0)) << program.stderr_text();
  EXPECT_EQ(count_lines_containing(program.stderr_text(), "Websocket shutting down for interrupt."),
            1u)
      << program.stderr_text();
}

} // namespace
} // namespace integration
