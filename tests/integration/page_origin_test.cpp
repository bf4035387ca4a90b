// Which browser pages the running program serves over WebSocket: its own
// page, whatever name or address the browser reached it by, and tools that
// send no Origin; never a page of another site, even one that names itself
// after this host in its Host header (what a page whose name was pointed at
// this machine by DNS rebinding sends).
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "host_under_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

std::string this_host_name() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

std::string upper(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

struct OriginCase {
  std::string host;                  // the Host header; "H" is the HTTP port, "W" the WebSocket one
  std::optional<std::string> origin; // the Origin header, when the request has one
  bool served;
};

// "name:H" and "name:W" with the ports of `run`.
std::string with_ports(std::string text, const HostUnderTest& run) {
  for (const auto& [mark, port] : {std::pair{std::string(":H"), run.http_port()},
                                   std::pair{std::string(":W"), run.ws_port()}}) {
    // Built by appending: g++ 12 at -O3 reports a false -Wrestrict for ":" + a string.
    std::string with_port(":");
    with_port += std::to_string(port);
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), with_port);
    }
  }
  return text;
}

TEST(PageOrigin, OnlyThePagesOwnOriginsAreServedWhateverTheHostHeaderSays) {
  auto run = HostUnderTest::start();
  ASSERT_TRUE(run) << run.error();
  const std::string name = this_host_name();
  ASSERT_FALSE(name.empty());
  const std::vector<OriginCase> cases = {
      // A tool that is not a browser.
      {"127.0.0.1:W", std::nullopt, true},
      // The page at the announced address, at loopback, at localhost, at this
      // machine's own name (also with .local), in any case.
      {"127.0.0.1:W", "http://127.0.0.1:H", true},
      {"127.0.0.1:W", "http://127.0.0.2:H", true},
      {"localhost:W", "http://localhost:H", true},
      {"127.0.0.1:W", "http://LocalHost:H", true},
      {"127.0.0.1:W", "http://[::1]:H", true},
      {name + ":W", "http://" + name + ":H", true},
      {"127.0.0.1:W", "http://" + upper(name) + ":H", true},
      {name + ".local:W", "http://" + name + ".local:H", true},
      // DNS rebinding: another site's page whose name now points here names
      // itself in both headers.
      {"evil.example:W", "http://evil.example:H", false},
      {"evil.example", "http://evil.example:H", false},
      {"127.0.0.1:W", "http://evil.example:H", false},
      // Names that only begin or end like this host's.
      {"127.0.0.1:W", "http://" + name + ".evil.example:H", false},
      {"127.0.0.1:W", "http://evil-" + name + ":H", false},
      {"127.0.0.1:W", "http://localhost.evil.example:H", false},
      // The right host with another scheme or port, or no origin at all.
      {"127.0.0.1:W", "https://127.0.0.1:H", false},
      {"127.0.0.1:W", "http://127.0.0.1:W", false},
      {"127.0.0.1:W", "http://127.0.0.1", false},
      {"127.0.0.1:W", "null", false},
  };
  for (const auto& c : cases) {
    const std::string host = with_ports(c.host, *run);
    const std::string origin = c.origin ? with_ports(*c.origin, *run) : "";
    SCOPED_TRACE("Host: " + host + ", Origin: " + (c.origin ? origin : "none"));
    WsClient client(run->ws_port());
    const auto shaken = client.handshake(origin, "/", host);
    EXPECT_EQ(shaken.has_value(), c.served) << (shaken ? "served" : shaken.error().display());
    if (c.served) {
      const auto record = next_record(client, 5000ms);
      EXPECT_TRUE(record) << record.error();
    } else {
      const auto logged = run->program().wait_stderr_line(
          "ERROR:kiv_backend: refused a WebSocket connection from origin \"" + origin + "\"",
          5000ms);
      EXPECT_TRUE(logged) << logged.error();
    }
  }
}

} // namespace
} // namespace integration
