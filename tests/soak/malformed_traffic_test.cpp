// Malformed WebSocket and HTTP traffic leaves everyone else served.
#include <string>

#include <gtest/gtest.h>

#include "browsers.hpp"
#include "http_get.hpp"
#include "raw_socket.hpp"

namespace soak {
namespace {

using namespace std::chrono_literals;

enum class Port { http, ws };

// One offending connection: the port it goes to, the raw bytes it sends, and the name shown in the
// trace.
struct MalformedCase {
  std::string name;
  Port port;
  std::string bytes;
};

// Puts a complete upgrade request before the frames, so that the frame cases reach the program
// after a handshake rather than in place of one.
std::string after_handshake(std::string frames) {
  return ws_upgrade_request() + frames;
}

// The cases cover the handshake itself, frames after a valid handshake, and HTTP requests. Strings
// with embedded zero bytes are given explicit lengths so that nothing is cut at the first zero.
// The 1 << 20 cases are one mebibyte each.
const MalformedCase kCases[] = {
    {"NoUpgradeHeaders", Port::ws, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    {"GarbageInsteadOfHandshake", Port::ws, std::string("\x16\x03\x01\x00\xff\x00\x00", 7)},
    {"UnknownProtocolVersion", Port::ws,
     "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 7\r\n\r\n"},
    {"HandshakeCutShort", Port::ws, "GET / HTTP/1.1\r\nHost: x\r\nUpgr"},
    {"FrameAnnouncingAHugeLength", Port::ws,
     after_handshake(std::string("\x81\xff\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14))},
    {"TruncatedFrame", Port::ws,
     after_handshake(masked_frame(0x1, std::string(100, 'a')).substr(0, 40))},
    {"UnmaskedFrame", Port::ws, after_handshake("\x81\x02hi")},
    {"BadUtf8InText", Port::ws, after_handshake(masked_frame(0x1, "\xc3\x28\xff\xfe"))},
    {"UnknownOpcode", Port::ws, after_handshake(masked_frame(0x3, "x"))},
    {"OversizeMessageInFragments", Port::ws,
     after_handshake(masked_frame(0x1, std::string(1 << 20, 'a'), false))},
    {"NotJsonText", Port::ws, after_handshake(masked_frame(0x1, "{not json"))},
    {"HttpGarbage", Port::http, std::string("\x00\x01\x02\r\n\r\n", 7)},
    {"HttpHugeHeader", Port::http,
     "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n"},
    {"HttpRequestCutShort", Port::http, "GET /index.ht"},
    {"HttpBadVersion", Port::http, "GET / HTTP/9.9\r\n\r\n"},
};

TEST(MalformedTraffic, EveryoneElseIsStillServed) {
  auto run = RunningProgram::start();
  ASSERT_TRUE(run) << run.error();
  auto watcher = FollowingBrowser::join(run->ws_port(), 0);
  ASSERT_TRUE(watcher) << watcher.error();

  int round = 0;
  for (const auto& malformed : kCases) {
    SCOPED_TRACE(malformed.name);
    {
      // The offender is closed when this block ends, so every check below runs after its
      // connection is gone.
      RawSocket offender(malformed.port == Port::ws ? run->ws_port() : run->http_port());
      ASSERT_TRUE(offender.connected());
      offender.send(malformed.bytes); // the program may close before taking it all
      // Reading up to 64 KiB for half a second gives the program time to handle the bytes and then
      // answer or close; whatever it sends is thrown away.
      offender.read_some(1 << 16, 500ms);
    }
    // The watcher must follow each change. round then goes up before the newcomer joins, because
    // join takes the number of changes made so far, as the first join with 0 shows.
    auto sent = watcher->client().send_text(set_chan(kFirstIntensity + round), 5000ms);
    ASSERT_TRUE(sent) << sent.error();
    auto followed = watcher->follow_to(round, 5000ms);
    ASSERT_TRUE(followed) << followed.error();
    ++round;
    auto newcomer = FollowingBrowser::join(run->ws_port(), round);
    ASSERT_TRUE(newcomer) << newcomer.error();
    // After each case the HTTP server must still serve the page, whichever port the offender used.
    auto page = http_get(run->http_port(), "/", std::chrono::seconds(5));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->result_int(), 200u);
  }
}

} // namespace
} // namespace soak
