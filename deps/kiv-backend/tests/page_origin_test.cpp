/*
 * Tests the WebSocket upgrade check that page_request_check builds from the page's address, as a
 * predicate over a request's Origin and Host. The cases accept an absent Origin, the page's own
 * address, loopback, localhost and this machine's name, with or without .local and in any case.
 * Other names are refused, even one matching Host, as are other schemes, ports and addresses, and
 * text that is not an origin. Each refusal logs exactly one line. A fixture test repeats this
 * through a live server and checks the listener count.
 */
#include "kiv_backend/page_origin.hpp"

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "webgui_fixture.hpp"

namespace {

using test_support::LogCapture;
using test_support::WsClient;

// The page's HTTP address. Most Host headers in the cases name the WebSocket port one above it.
constexpr platform::SocketAddrV4 kPage{{192, 0, 2, 7}, 3410};

struct OriginCase {
  std::optional<std::string> origin;
  std::string host; // the request's Host header
  bool accepted;
};

std::string this_host_name() {
  // The buffer is zeroed and one byte is held back from gethostname, so the name stays terminated
  // even if truncated.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

bool decision(const platform::ws::UpgradeRequest& request, platform::SocketAddrV4 page) {
  // A fresh check is built from the page address for each decision.
  return kiv_backend::page_request_check(page)(request);
}

class PageOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(PageOrigin, OnlyThePagesOwnOriginOrNoneIsAccepted) {
  const auto& c = GetParam();
  LogCapture log;
  // An absent origin becomes nullopt, which is accepted. An empty string is a present but empty
  // Origin, which is refused.
  const platform::ws::UpgradeRequest request{
      c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt, c.host};
  EXPECT_EQ(decision(request, kPage), c.accepted);
  EXPECT_EQ(log.lines_with("refused a WebSocket connection from origin ").size(),
            c.accepted ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageOrigin,
    testing::Values(
        // A tool that is not a browser sends no Origin.
        OriginCase{std::nullopt, "192.0.2.7:3411", true},
        // The page at the announced address, at loopback, at localhost or at
        // this machine's own name (also with .local), in any case.
        OriginCase{"http://192.0.2.7:3410", "192.0.2.7:3411", true},
        OriginCase{"HTTP://192.0.2.7:3410", "192.0.2.7:3411", true},
        OriginCase{"http://127.0.0.1:3410", "127.0.0.1:3411", true},
        OriginCase{"http://127.8.9.10:3410", "192.0.2.7:3411", true},
        OriginCase{"http://localhost:3410", "192.0.2.7:3411", true},
        OriginCase{"http://LocalHost:3410", "192.0.2.7:3411", true},
        OriginCase{"http://[::1]:3410", "192.0.2.7:3411", true},
        OriginCase{"http://" + this_host_name() + ":3410", "192.0.2.7:3411", true},
        OriginCase{"http://" + this_host_name() + ".LOCAL:3410", "", true},
        // A name the Host header gives too, as a page pointed here by DNS
        // rebinding sends, or any other name.
        OriginCase{"http://evil.example:3410", "evil.example:3411", false},
        OriginCase{"http://proxy.example:3410", "PROXY.example", false},
        OriginCase{"http://evil.example:3410", "192.0.2.7:3411", false},
        OriginCase{"http://evil.example:3410", "", false},
        OriginCase{"http://sub.localhost:3410", "192.0.2.7:3411", false},
        OriginCase{"http://" + this_host_name() + ".evil.example:3410", "", false},
        OriginCase{"http://" + this_host_name() + "x:3410", "", false},
        OriginCase{"http://localhost.local:3410", "", false},
        // Another scheme, port or address.
        OriginCase{"https://192.0.2.7:3410", "192.0.2.7:3411", false},
        OriginCase{"https://evil.example", "192.0.2.7:3411", false},
        OriginCase{"http://192.0.2.7", "192.0.2.7:3411", false},
        OriginCase{"http://192.0.2.7:3411", "192.0.2.7:3411", false},
        OriginCase{"http://192.0.2.8:3410", "192.0.2.7:3411", false},
        OriginCase{"http://[2001:db8::1]:3410", "192.0.2.7:3411", false},
        // Not an origin at all.
        OriginCase{"null", "192.0.2.7:3411", false}, OriginCase{"", "192.0.2.7:3411", false},
        OriginCase{"http://", "192.0.2.7:3411", false},
        OriginCase{"http://192.0.2.7:", "192.0.2.7:3411", false},
        OriginCase{"http://192.0.2.7:99999", "192.0.2.7:3411", false},
        OriginCase{"http://user@192.0.2.7:3410", "192.0.2.7:3411", false},
        OriginCase{"http://192.0.2.7:3410/path", "192.0.2.7:3411", false}));

// Without a port, the origin counts as port 80. Here the page is moved to port 80, and the Host
// port does not matter.
TEST(PageOriginPort, WithoutAPortTheOriginMeansPort80) {
  const platform::ws::UpgradeRequest request{"http://192.0.2.7", "192.0.2.7:81"};
  EXPECT_TRUE(decision(request, {kPage.ip, 80}));
}

using ServedOrigin = kiv_test::WebguiFixture;

// The fixture serves its page at 192.0.2.1:3410.
TEST_F(ServedOrigin, AForeignOriginIsRefusedLoggedAndRegistersNothing) {
  LogCapture log;
  start({});
  WsClient foreign(port());
  // The refused handshake registers no listener, and the log line quotes the origin as sent.
  EXPECT_FALSE(foreign.handshake("https://evil.example"));
  EXPECT_EQ(listener_count(), 0u);
  EXPECT_EQ(
      log.lines_with("refused a WebSocket connection from origin \"https://evil.example\"").size(),
      1u);

  std::vector<std::unique_ptr<WsClient>> pages;
  // Each accepted page first receives the push of a default-constructed record, and all three
  // remain registered.
  for (const char* origin : {"", "http://192.0.2.1:3410", "http://localhost:3410"}) {
    pages.push_back(std::make_unique<WsClient>(port()));
    ASSERT_TRUE(pages.back()->handshake(origin)) << origin;
    EXPECT_EQ(pages.back()->read_payload(), push_of({})) << origin;
  }
  EXPECT_EQ(listener_count(), 3u);
}

} // namespace
