#include "kiv_backend/page_origin.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "webgui_fixture.hpp"

namespace {

using test_support::LogCapture;
using test_support::WsClient;

constexpr platform::SocketAddrV4 kPage{{192, 0, 2, 7}, 3410};

struct OriginCase {
  std::optional<std::string> origin;
  std::string host; // the request's Host header
  bool accepted;
};

// Only "vemo-host" stands for the page's address; everything else looked up
// stands for another one.
std::vector<platform::Ipv4Address> lookup(std::string_view name) {
  if (name == "vemo-host") {
    return {{198, 51, 100, 1}, kPage.ip};
  }
  return {{203, 0, 113, 9}};
}

// The page check's decision when every lookup answers at once from `lookup`;
// nothing when it has not decided.
std::optional<bool> decision(const platform::ws::UpgradeRequest& request,
                             platform::SocketAddrV4 page) {
  std::optional<bool> decided;
  kiv_backend::page_request_check(page)(
      request, [](std::string_view name, platform::NameFound found) { found(lookup(name)); },
      [&decided](bool served) { decided = served; });
  return decided;
}

class PageOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(PageOrigin, OnlyThePagesOwnOriginOrNoneIsAccepted) {
  const auto& c = GetParam();
  const platform::ws::UpgradeRequest request{
      c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt, c.host};
  EXPECT_EQ(decision(request, kPage), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageOrigin,
                         testing::Values(
                             // A tool that is not a browser sends no Origin.
                             OriginCase{std::nullopt, "192.0.2.7:3411", true},
                             // The page at the announced address, at loopback, at the Host's own
                             // host, or at a name of the announced address.
                             OriginCase{"http://192.0.2.7:3410", "192.0.2.7:3411", true},
                             OriginCase{"http://127.0.0.1:3410", "127.0.0.1:3411", true},
                             OriginCase{"http://127.8.9.10:3410", "192.0.2.7:3411", true},
                             OriginCase{"http://localhost:3410", "192.0.2.7:3411", true},
                             OriginCase{"http://LocalHost:3410", "192.0.2.7:3411", true},
                             OriginCase{"http://[::1]:3410", "192.0.2.7:3411", true},
                             OriginCase{"http://proxy.example:3410", "proxy.example:3411", true},
                             OriginCase{"http://proxy.example:3410", "PROXY.example", true},
                             OriginCase{"http://vemo-host:3410", "192.0.2.7:3411", true},
                             // Another scheme, port, address or name.
                             OriginCase{"https://192.0.2.7:3410", "192.0.2.7:3411", false},
                             OriginCase{"https://evil.example", "192.0.2.7:3411", false},
                             OriginCase{"http://192.0.2.7", "192.0.2.7:3411", false},
                             OriginCase{"http://192.0.2.7:3411", "192.0.2.7:3411", false},
                             OriginCase{"http://192.0.2.8:3410", "192.0.2.7:3411", false},
                             OriginCase{"http://[2001:db8::1]:3410", "192.0.2.7:3411", false},
                             OriginCase{"http://evil.example:3410", "192.0.2.7:3411", false},
                             OriginCase{"http://evil.example:3410", "", false},
                             // Not an origin at all.
                             OriginCase{"null", "192.0.2.7:3411", false},
                             OriginCase{"", "192.0.2.7:3411", false},
                             OriginCase{"http://", "192.0.2.7:3411", false},
                             OriginCase{"http://192.0.2.7:", "192.0.2.7:3411", false},
                             OriginCase{"http://192.0.2.7:99999", "192.0.2.7:3411", false},
                             OriginCase{"http://user@192.0.2.7:3410", "192.0.2.7:3411", false},
                             OriginCase{"http://192.0.2.7:3410/path", "192.0.2.7:3411", false}));

TEST(PageOriginPort, WithoutAPortTheOriginMeansPort80) {
  const platform::ws::UpgradeRequest request{"http://192.0.2.7", "192.0.2.7:81"};
  EXPECT_EQ(decision(request, {kPage.ip, 80}), true);
}

// A name's answer may come long after the request: the check decides only
// then, looks up nothing else, and logs a refusal when it decides.
TEST(PageOriginLookup, ANameIsDecidedWhenItsAnswerComes) {
  struct Case {
    std::string origin;
    std::string name; // the name looked up
    std::vector<platform::Ipv4Address> answer;
    bool served;
  };
  const std::vector<Case> cases = {
      {"http://vemo-host:3410", "vemo-host", {{198, 51, 100, 1}, kPage.ip}, true},
      {"http://Vemo-Host:3410", "vemo-host", {kPage.ip}, true},
      {"http://evil.example:3410", "evil.example", {{203, 0, 113, 9}}, false},
      {"http://unknown.example:3410", "unknown.example", {}, false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::vector<std::string> asked;
    platform::NameFound answer;
    std::optional<bool> decided;
    kiv_backend::page_request_check(kPage)(
        platform::ws::UpgradeRequest{c.origin, "192.0.2.7:3411"},
        [&](std::string_view name, platform::NameFound found) {
          asked.emplace_back(name);
          answer = std::move(found);
        },
        [&decided](bool served) { decided = served; });
    EXPECT_FALSE(decided) << c.origin;
    ASSERT_EQ(asked.size(), 1u) << c.origin;
    EXPECT_EQ(asked.front(), c.name);
    answer(c.answer);
    EXPECT_EQ(decided, c.served) << c.origin;
    EXPECT_EQ(
        log.lines_with("refused a WebSocket connection from origin \"" + c.origin + "\"").size(),
        c.served ? 0u : 1u)
        << c.origin;
  }
}

using ServedOrigin = kiv_test::WebguiFixture;

// The fixture serves its page at 192.0.2.1:3410.
TEST_F(ServedOrigin, AForeignOriginIsRefusedLoggedAndRegistersNothing) {
  LogCapture log;
  start({});
  WsClient foreign(port());
  EXPECT_FALSE(foreign.handshake("https://evil.example"));
  EXPECT_EQ(listener_count(), 0u);
  EXPECT_EQ(
      log.lines_with("refused a WebSocket connection from origin \"https://evil.example\"").size(),
      1u);

  std::vector<std::unique_ptr<WsClient>> pages;
  for (const char* origin : {"", "http://192.0.2.1:3410", "http://localhost:3410"}) {
    pages.push_back(std::make_unique<WsClient>(port()));
    ASSERT_TRUE(pages.back()->handshake(origin)) << origin;
    EXPECT_EQ(pages.back()->read_payload(), push_of({})) << origin;
  }
  EXPECT_EQ(listener_count(), 3u);
}

} // namespace
