#include "host_under_test.hpp"

#include <algorithm>
#include <sstream>
#include <thread>

#include "free_ports.hpp"
#include "program.hpp"

namespace integration {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartAttempts = 3;
// How often the program is looked at while its WebSocket port takes no connection yet.
constexpr milliseconds kStartPollPause{20};

std::string text_of(const ExitStatus& status) {
  std::ostringstream text;
  text << status;
  return text.str();
}

// Waits until a WebSocket handshake on `ws_port` succeeds, then closes that
// connection in order. Fails as soon as the program has ended. A connection
// the program has accepted gets the rest of the time-out for its handshake:
// on a busy machine the answer may take long, and a probe that gave up
// would only leave the program a peer that closed without a word.
std::expected<void, HarnessError> wait_until_serving(ChildProcess& program, std::uint16_t ws_port,
                                                     milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  const auto left = [&] {
    return std::max(std::chrono::duration_cast<milliseconds>(until - Clock::now()),
                    milliseconds(1));
  };
  while (true) {
    if (auto ended = program.wait_exit(milliseconds(0)); ended) {
      return std::unexpected(HarnessError("the program ended before it served (" + text_of(*ended) +
                                          "); standard error:\n" + program.stderr_text()));
    }
    if (WsClient probe(ws_port, left()); probe.tcp_connected() && probe.handshake()) {
      return probe.close(left());
    }
    if (Clock::now() >= until) {
      return std::unexpected(HarnessError("no WebSocket server on port " + std::to_string(ws_port) +
                                          " after " + std::to_string(timeout.count()) +
                                          " ms; standard error:\n" + program.stderr_text()));
    }
    std::this_thread::sleep_for(kStartPollPause);
  }
}

} // namespace

std::expected<HostUnderTest, HarnessError> HostUnderTest::start(HostOptions options) {
  std::string failures;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // A device of its own for each attempt: one that a failed start has
    // written to may hold what that program began to send.
    auto device = FakeDevice::start(options.device);
    if (!device) {
      return std::unexpected(device.error());
    }
    if (options.device_absent) {
      if (auto gone = device->vanish(); !gone) {
        return std::unexpected(gone.error());
      }
    }
    auto port = free_port_pair();
    if (!port) {
      return std::unexpected(port.error());
    }
    std::vector<std::string> args = {"--device", device->link(), "--http-server-addr",
                                     "127.0.0.1:" + std::to_string(*port)};
    if (options.no_browser) {
      args.insert(args.begin(), "--no-browser");
    }
    auto program = Program::start(std::move(args), options.env, StderrMode::captured,
                                  options.descriptor_limit);
    if (!program) {
      return std::unexpected(program.error());
    }
    auto serving =
        wait_until_serving(*program, static_cast<std::uint16_t>(*port + 1), kStartTimeout);
    if (serving) {
      return HostUnderTest(std::move(*device), std::move(*program), *port);
    }
    failures += "\nattempt " + std::to_string(attempt + 1) + ": " + serving.error().display();
  }
  return std::unexpected(HarnessError("the program did not start serving:" + failures));
}

std::string HostUnderTest::page_address() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/";
}

std::expected<WsClient, HarnessError> HostUnderTest::connect(milliseconds timeout) {
  return WsClient::connect(ws_port(), timeout);
}

} // namespace integration
