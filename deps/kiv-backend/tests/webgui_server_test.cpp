/*
 * Tests WebguiServer's start-up steps. websocket_address derives the WebSocket address as the HTTP
 * port plus one, wrapped to 16 bits. configuration_script names both addresses. Callbacks are
 * accepted only before start_http_server, and the last one registered under a name wins.
 * make_ws_server is refused until the HTTP server has started. kNowhere is an address the HTTP
 * thread cannot bind, so it ends on its own.
 */
#include "kiv_backend/webgui_server.hpp"

#include <gtest/gtest.h>

#include "test_record.hpp"

namespace {

using kiv_backend::CallbackFailed;
using kiv_backend::ConnectionId;
using kiv_test::TestRecord;
using platform::SocketAddrV4;
using Server = kiv_backend::WebguiServer<TestRecord>;
using Store = kiv_backend::TrackedStore<TestRecord>;

const std::string kScript3410 = "webgui_config = {\n"
                                "               http_addr: 'http://10.0.0.7:3410',\n"
                                "               ws_addr: 'ws://10.0.0.7:3411',\n"
                                "             };";

// 65535 + 1 wraps to 0 in a 16-bit port, as the last case shows.
TEST(WebguiServerStart, TheWebSocketAddressIsThePortPlusOneInSixteenBits) {
  const struct {
    SocketAddrV4 http;
    SocketAddrV4 ws;
  } cases[] = {
      {{{10, 0, 0, 7}, 3410}, {{10, 0, 0, 7}, 3411}},
      {{{127, 0, 0, 1}, 65534}, {{127, 0, 0, 1}, 65535}},
      {{{127, 0, 0, 1}, 65535}, {{127, 0, 0, 1}, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kiv_backend::websocket_address(c.http), c.ws) << c.http.to_string();
  }
}

TEST(WebguiServerStart, TheConfigurationScriptNamesBothAddressesWithoutAFinalLineFeed) {
  const SocketAddrV4 http{{10, 0, 0, 7}, 3410};
  EXPECT_EQ(kiv_backend::configuration_script(http, kiv_backend::websocket_address(http)),
            kScript3410);
  const SocketAddrV4 last{{10, 0, 0, 7}, 65535};
  // The wrapped port 0 reaches the script unchanged.
  EXPECT_TRUE(kiv_backend::configuration_script(last, kiv_backend::websocket_address(last))
                  .ends_with("ws_addr: 'ws://10.0.0.7:0',\n             };"));
}

// A callback that tells which one it is by the text it writes.
kiv_backend::CallbackFn<TestRecord> writes(std::string text) {
  // Ignores its JSON arguments and connection id and only sets the text, so the text afterwards
  // tells which registered callback ran.
  return [text](Store& store, const nlohmann::json&,
                ConnectionId) -> std::expected<void, CallbackFailed> {
    store.value.text = text;
    return {};
  };
}

std::string text_after_calling(const Server& server, const std::string& name) {
  auto locked = server.store()->lock();
  const auto found = server.callbacks().find(name);
  if (!locked || found == server.callbacks().end()) {
    return "<none>";
  }
  (void)found->second(**locked, nullptr, 0);
  return (*locked)->value.text;
}

// The HTTP thread fails to bind this address (never this machine's) and ends.
constexpr SocketAddrV4 kNowhere{{192, 0, 2, 1}, 3410};

TEST(WebguiServerStart, CallbacksAreTakenUntilTheStartAndThenRefused) {
  auto server = Server::create(TestRecord{});
  EXPECT_FALSE(server.started());
  ASSERT_TRUE(server.add_callback("set_chan", writes("first")));
  // Registering under the same name again replaces the first callback: the map keeps one entry,
  // and calling it writes "second".
  ASSERT_TRUE(server.add_callback("set_chan", writes("second")));
  EXPECT_EQ(server.callbacks().size(), 1u);
  EXPECT_EQ(text_after_calling(server, "set_chan"), "second");

  // Starting returns the derived WebSocket address, port 3410 + 1 = 3411.
  const auto ws_address = server.start_http_server(kNowhere);
  ASSERT_TRUE(ws_address);
  EXPECT_EQ(*ws_address, (SocketAddrV4{{192, 0, 2, 1}, 3411}));
  EXPECT_TRUE(server.started());

  // After the start a new name is refused with a Msg error, and neither the map nor the registered
  // callback changes.
  const auto refused = server.add_callback("other", writes("third"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), kiv_backend::ErrorKind::Msg);
  EXPECT_EQ(refused.error().display(), "server already started");
  EXPECT_EQ(server.callbacks().size(), 1u);
  EXPECT_EQ(text_after_calling(server, "set_chan"), "second");
}

TEST(WebguiServerStart, TheWebSocketServerIsMadeOnlyAfterTheStart) {
  auto server = Server::create(TestRecord{});
  // Before start_http_server there is no server to pair with, so this is refused with a Msg error.
  const auto early = server.make_ws_server();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), kiv_backend::ErrorKind::Msg);
  EXPECT_EQ(early.error().display(),
            "webserver should be spawned before starting websocket server");
  ASSERT_TRUE(server.start_http_server(kNowhere));
  EXPECT_TRUE(server.make_ws_server());
}

} // namespace
