#include "platform/ws/server.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fd/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/sync/poison_mutex.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/ws_client.hpp"
#include "test_support/ws_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::ws::ConnectionHandler;
using platform::ws::Message;
using platform::ws::MessageKind;
using platform::ws::Sender;
using platform::ws::Server;
using platform::ws::Settings;
using platform::ws::WsError;
using test_support::LogCapture;
using test_support::masked_frame;
using test_support::WsClient;
using test_support::WsServerThread;

constexpr auto kLimit = 10s;

// The log filter `filter_text` (as VEMO_LOG gives it) while it lives; then the default again.
class ScopedLogFilter {
public:
  explicit ScopedLogFilter(const char* filter_text) {
    ::setenv("VEMO_LOG", filter_text, 1);
    platform::log::init_from_env();
  }
  ~ScopedLogFilter() {
    ::unsetenv("VEMO_LOG");
    platform::log::init_from_env();
  }
  ScopedLogFilter(const ScopedLogFilter&) = delete;
  ScopedLogFilter& operator=(const ScopedLogFilter&) = delete;
};

struct Received {
  MessageKind kind;
  std::string payload;
  bool operator==(const Received&) const = default;
};

// What the servers' handlers saw, shared with the test thread.
class Events {
public:
  void add_sender(Sender sender) {
    change([&] { senders_.push_back(std::move(sender)); });
  }
  void add_message(Received message) {
    change([&] { messages_.push_back(std::move(message)); });
  }
  void handler_destroyed() {
    change([&] { ++destroyed_; });
  }

  // Waits (bounded) until `condition` holds for the events.
  bool wait(const std::function<bool(const Events&)>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return condition(*this); });
  }
  bool wait_for_senders(std::size_t count) {
    return wait([count](const Events& e) { return e.senders_.size() >= count; });
  }
  bool wait_for_destroyed(std::size_t count) {
    return wait([count](const Events& e) { return e.destroyed_ >= count; });
  }

  Sender sender(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return senders_.at(index);
  }
  std::size_t sender_count() {
    const std::lock_guard lock(mutex_);
    return senders_.size();
  }
  std::vector<Received> messages() {
    const std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t destroyed() {
    const std::lock_guard lock(mutex_);
    return destroyed_;
  }

private:
  template <typename F> void change(F&& f) {
    const std::lock_guard lock(mutex_);
    f();
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sender> senders_;
  std::vector<Received> messages_;
  std::size_t destroyed_ = 0;
};

using Reaction = std::function<std::expected<void, WsError>(const Sender&, const Message&)>;

class TestHandler : public ConnectionHandler {
public:
  TestHandler(Sender sender, Reaction react, Events& events)
      : sender_(std::move(sender)), react_(std::move(react)), events_(events) {}
  ~TestHandler() override { events_.handler_destroyed(); }

  std::expected<void, WsError> on_message(const Message& message) override {
    events_.add_message({message.kind, std::string(message.payload)});
    return react_(sender_, message);
  }

private:
  Sender sender_;
  Reaction react_;
  Events& events_;
};

class SilentHandler : public ConnectionHandler {
public:
  std::expected<void, WsError> on_message(const Message&) override { return {}; }
};

std::expected<std::unique_ptr<ConnectionHandler>, platform::ErrorBox> silent_factory(Sender) {
  return std::make_unique<SilentHandler>();
}

// Answers every message with "got".
std::expected<void, WsError> acknowledge(const Sender& sender, const Message&) {
  (void)sender.send("got");
  return {};
}

class WsServer : public testing::Test {
protected:
  // A server whose factory records each sender (after `on_accept` has run
  // with it) and whose handlers record each message and then `react`.
  void start(Reaction react = acknowledge, Settings settings = {},
             std::function<void(const Sender&)> on_accept = {},
             platform::ws::RequestCheck check = {}) {
    auto server = Server::create(
        [this, react, on_accept](Sender sender)
            -> std::expected<std::unique_ptr<ConnectionHandler>, platform::ErrorBox> {
          if (on_accept) {
            on_accept(sender);
          }
          events_.add_sender(sender);
          return std::make_unique<TestHandler>(sender, react, events_);
        },
        settings, std::move(check));
    ASSERT_TRUE(server) << server.error().display();
    thread_.emplace(std::move(*server));
  }

  std::uint16_t port() const { return thread_->port(); }

  // A client with its handshake done, whose connection the factory has seen.
  std::unique_ptr<WsClient> connect() {
    auto client = std::make_unique<WsClient>(port());
    EXPECT_TRUE(client->handshake());
    return client;
  }

  Events events_;
  std::optional<WsServerThread> thread_;
};

TEST_F(WsServer, MessagesQueuedBeforeTheHandshakeGoOutAfterItInOrder) {
  // The factory runs before the handshake is answered: what it sends waits.
  start(acknowledge, {}, [](const Sender& sender) {
    ASSERT_TRUE(sender.send("from the factory"));
    ASSERT_TRUE(sender.send("second"));
  });
  WsClient client(port());
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(events_.wait_for_senders(1));
  ASSERT_TRUE(events_.sender(0).send("third"));
  EXPECT_EQ(client.read_payload(), "from the factory");
  EXPECT_EQ(client.read_payload(), "second");
  EXPECT_EQ(client.read_payload(), "third");
}

TEST_F(WsServer, OneSharedTextReachesEveryConnectionItIsSentTo) {
  start();
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(events_.wait_for_senders(2));
  const auto text = std::make_shared<const std::string>(std::string(70000, 's') + "end");
  ASSERT_TRUE(events_.sender(0).send(text));
  ASSERT_TRUE(events_.sender(1).send(text));
  EXPECT_EQ(first->read_payload(), *text);
  EXPECT_EQ(second->read_payload(), *text);

  const auto refused = events_.sender(0).send(platform::ws::SharedText());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WsError::Kind::Internal);
  ASSERT_TRUE(events_.sender(0).send("after"));
  EXPECT_EQ(first->read_payload(), "after");
}

TEST_F(WsServer, DataMessagesReachTheHandlerWholeWithTheirKind) {
  Settings settings;
  settings.max_incoming_message = 1 << 20;
  start(acknowledge, settings);
  auto client = connect();
  const std::vector<Received> cases = {
      {MessageKind::Text, "hello"},
      {MessageKind::Binary, std::string("\x00\x01\xff\xfe", 4)},
      {MessageKind::Text, ""},
      // The client sends these in many fragments; the handler gets them joined.
      {MessageKind::Text, std::string(200000, 'x')},
      {MessageKind::Binary, std::string(100000, '\x80')},
  };
  for (const auto& message : cases) {
    ASSERT_TRUE(message.kind == MessageKind::Text ? client->send_text(message.payload)
                                                  : client->send_binary(message.payload));
    ASSERT_EQ(client->read_payload(), "got");
  }
  EXPECT_EQ(events_.messages(), cases);
}

// A client of its own that performs the handshake by hand and reads the raw
// frames, so that the server's fragmentation shows.
class RawClient {
public:
  struct Frame {
    bool fin;
    int opcode;
    std::size_t length;
    bool operator==(const Frame&) const = default;
  };

  // Connects to 127.0.0.1:`port` from the loopback address `from` (another
  // machine, as the server sees it) or, without one, from 127.0.0.1.
  explicit RawClient(std::uint16_t port, const char* from = nullptr)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const timeval limit{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
          ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool connected() const { return connected_; }

  // True while the server has neither closed nor reset the connection;
  // reads nothing and does not wait.
  bool still_open() const {
    pollfd state{fd_.get(), POLLRDHUP, 0};
    return connected_ && ::poll(&state, 1, 0) == 0;
  }

  // Sends the upgrade request, with `extra_headers` (each ending in CRLF).
  bool send_request(std::string_view extra_headers = "") {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                std::string(extra_headers) + "\r\n";
    return connected_ && send_bytes(request);
  }

  bool send_bytes(std::string_view bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The answer's status line and headers; empty when none came.
  std::string read_head() {
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
      char byte;
      if (::recv(fd_.get(), &byte, 1, 0) != 1) {
        return {};
      }
      reply += byte;
    }
    return reply;
  }

  bool handshake() { return send_request() && read_head().starts_with("HTTP/1.1 101"); }

  // True once the server has closed the connection (within the receive
  // limit); whatever it sent before is skipped.
  bool wait_closed() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) {
        return true;
      }
      if (got < 0) {
        return false;
      }
    }
  }

  // The next frame, with its payload.
  std::optional<std::pair<Frame, std::string>> read_frame() {
    std::uint8_t head[2];
    if (!read_exactly(head, 2)) {
      return std::nullopt;
    }
    std::size_t length = head[1] & 0x7f;
    if (length >= 126) {
      std::uint8_t extended[8];
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (!read_exactly(extended, bytes)) {
        return std::nullopt;
      }
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        length = (length << 8) | extended[i];
      }
    }
    std::string payload(length, '\0');
    if (!read_exactly(reinterpret_cast<std::uint8_t*>(payload.data()), length)) {
      return std::nullopt;
    }
    return std::pair{Frame{(head[0] & 0x80) != 0, head[0] & 0x0f, length}, std::move(payload)};
  }

  // The frames of the next message, payloads skipped.
  std::optional<std::vector<Frame>> read_message_frames() {
    std::vector<Frame> frames;
    do {
      auto frame = read_frame();
      if (!frame) {
        return std::nullopt;
      }
      frames.push_back(frame->first);
    } while (!frames.back().fin);
    return frames;
  }

private:
  bool read_exactly(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t got = ::recv(fd_.get(), data, size, 0);
      if (got <= 0) {
        return false;
      }
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  platform::UniqueFd fd_;
  bool connected_ = false;
};

TEST_F(WsServer, MessagesLongerThan65535BytesGoOutInFragments) {
  start();
  RawClient client(port());
  ASSERT_TRUE(client.handshake());
  ASSERT_TRUE(events_.wait_for_senders(1));
  using Frame = RawClient::Frame;
  const std::vector<std::pair<std::size_t, std::vector<Frame>>> cases = {
      {10, {{true, 1, 10}}},
      {65535, {{true, 1, 65535}}},
      {65536, {{false, 1, 65535}, {true, 0, 1}}},
      {140000, {{false, 1, 65535}, {false, 0, 65535}, {true, 0, 8930}}},
  };
  for (const auto& [size, frames] : cases) {
    ASSERT_TRUE(events_.sender(0).send(std::string(size, 'y')));
    EXPECT_EQ(client.read_message_frames(), frames) << size << " bytes";
  }
}

TEST_F(WsServer, AHundredAndFirstConnectionIsClosedWithoutAHandler) {
  LogCapture log;
  start();
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(clients.back()->open()) << "connection " << i;
  }
  WsClient refused(port());
  EXPECT_FALSE(refused.handshake());
  EXPECT_EQ(events_.sender_count(), 100u);
  EXPECT_EQ(log.lines_with("already serving 100 connections").size(), 1u);

  // Once one of the hundred has gone, a new connection is served again. The
  // server notices the close on its own time, so a refusal in between is retried.
  clients.front()->close();
  ASSERT_TRUE(events_.wait_for_destroyed(1));
  WsClient later(port());
  ASSERT_TRUE(later.handshake());
  EXPECT_EQ(events_.sender_count(), 101u);
}

TEST_F(WsServer, APeerThatSendsItsCloseAndLeavesAtOnceIsAnOrdinaryClose) {
  // As a browser closing its tab does: the close frame, then the socket at
  // once, so that the server's own close frame is answered with a reset and
  // the end of its closing handshake finds no connection any more.
  LogCapture log;
  start();
  constexpr std::size_t kPeers = 20;
  for (std::size_t i = 0; i < kPeers; ++i) {
    RawClient peer(port());
    ASSERT_TRUE(peer.handshake());
    ASSERT_TRUE(peer.send_bytes(masked_frame(0x8, std::string("\x03\xe9", 2))));
  }
  ASSERT_TRUE(events_.wait_for_destroyed(kPeers));
  EXPECT_TRUE(log.lines_with("ERROR:").empty()) << log.lines_with("ERROR:").front();
}

TEST_F(WsServer, APeerThatClosesBeforeSendingAnyRequestIsAnOrdinaryClose) {
  // As a port scan, `nc -z` or a health check does: connect, then close at once.
  const ScopedLogFilter debug("platform::ws=debug");
  LogCapture log;
  start();
  {
    RawClient peer(port());
    ASSERT_TRUE(peer.connected());
  }
  ASSERT_TRUE(log.wait_for("connection 0")) << "the server did not notice the close";
  EXPECT_TRUE(log.lines_with("ERROR:").empty()) << log.lines_with("ERROR:").front();
  EXPECT_EQ(log.lines_with("connection 0 closed").size(), 1u);
}

TEST_F(WsServer, AnUnfinishedHandshakeIsClosedInTimeAndFreesItsPlace) {
  Settings settings;
  settings.max_connections = 2;
  settings.handshake_timeout = 1s;
  start(acknowledge, settings);
  RawClient silent(port());    // sends nothing at all
  RawClient cut_short(port()); // stops in the middle of its request
  ASSERT_TRUE(cut_short.send_bytes("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgr"));

  EXPECT_TRUE(silent.wait_closed());
  EXPECT_TRUE(cut_short.wait_closed());
  WsClient later(port());
  ASSERT_TRUE(later.handshake());
  EXPECT_EQ(events_.sender_count(), 1u); // the unfinished ones never had a handler
}

// Settings for the tests of making room: no handshake times out meanwhile.
Settings places(std::size_t count) {
  Settings settings;
  settings.max_connections = count;
  settings.handshake_timeout = 20s;
  return settings;
}

TEST_F(WsServer, AtTheBoundOnesThatSentNothingGiveWayAtOnceThenUnfinishedOnesAfterTheirWhile) {
  LogCapture log;
  const Settings settings = places(3);
  start(acknowledge, settings);
  RawClient first_silent(port());
  const auto unfinished_came = std::chrono::steady_clock::now(); // before its accept
  RawClient unfinished(port());
  ASSERT_TRUE(unfinished.send_bytes("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  RawClient second_silent(port());

  // The silent ones first, the first accepted first, though the unfinished
  // one came before the second.
  auto first = connect();
  EXPECT_TRUE(first_silent.wait_closed());
  EXPECT_TRUE(unfinished.still_open());
  EXPECT_TRUE(second_silent.still_open());
  auto second = connect();
  EXPECT_TRUE(second_silent.wait_closed());
  EXPECT_TRUE(unfinished.still_open());

  // Then the unfinished one, once it has had its while.
  auto third = connect();
  EXPECT_GE(std::chrono::steady_clock::now() - unfinished_came, settings.unfinished_request_wait);
  EXPECT_TRUE(unfinished.wait_closed());

  // Every place holds an open connection from one address: a newcomer from
  // it is closed, and the refusal logged as before.
  WsClient refused(port());
  EXPECT_FALSE(refused.handshake());
  EXPECT_EQ(events_.sender_count(), 3u);
  EXPECT_EQ(log.lines_with("already serving 3 connections; a new connection is closed").size(), 1u);
  for (const auto* open : {first.get(), second.get(), third.get()}) {
    EXPECT_TRUE(open->open());
  }
}

TEST_F(WsServer, AFreshConnectionWhoseRequestWaitsInItsSocketIsNeverTheOneCut) {
  LogCapture log;
  // The first factory call holds the event loop until the test lets it go.
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> first_call{true};
  start(acknowledge, places(2), [&, waited = release.get_future().share()](const Sender&) {
    if (first_call.exchange(false)) {
      entered.set_value();
      waited.wait_for(kLimit);
    }
  });
  RawClient fresh(port()); // accepted, nothing sent yet
  RawClient holder(port());
  auto held = std::async(std::launch::async, [&holder] { return holder.handshake(); });
  ASSERT_EQ(entered.get_future().wait_for(kLimit), std::future_status::ready);

  // While the loop is held: a newcomer, then the fresh one's request. The
  // loop sees the newcomer first, with that request still in its socket.
  RawClient newcomer(port());
  ASSERT_TRUE(fresh.send_request());
  release.set_value();

  EXPECT_TRUE(held.get());
  EXPECT_TRUE(fresh.read_head().starts_with("HTTP/1.1 101"));
  EXPECT_TRUE(newcomer.wait_closed());
  EXPECT_EQ(events_.sender_count(), 2u);
  EXPECT_EQ(log.lines_with("already serving 2 connections; a new connection is closed").size(), 1u);
}

TEST_F(WsServer, WhenEveryPlaceIsOpenANewcomerHoldingFewerTakesTheNewestPlaceOfTheAddressWithMost) {
  LogCapture log;
  start(acknowledge, places(3));
  RawClient a1(port(), "127.0.0.1"); // connection 0
  RawClient a2(port(), "127.0.0.1"); // 1
  RawClient b1(port(), "127.0.0.2"); // 2
  for (auto* client : {&a1, &a2, &b1}) {
    ASSERT_TRUE(client->handshake());
  }

  RawClient b2(port(), "127.0.0.2"); // 3: holds 1 where 127.0.0.1 holds 2
  EXPECT_TRUE(b2.handshake());
  EXPECT_TRUE(a2.wait_closed());
  EXPECT_TRUE(a1.still_open());
  EXPECT_TRUE(b1.still_open());
  EXPECT_EQ(log.lines_with("already serving 3 connections, 2 of them from 127.0.0.1; its newest, "
                           "connection 1, is closed for a new connection from 127.0.0.2, which "
                           "holds 1\"")
                .size(),
            1u);
  EXPECT_TRUE(events_.wait_for_destroyed(1));

  // Now 127.0.0.2 holds the most: its newcomer is refused, and one from
  // another address takes the place of 127.0.0.2's newest.
  RawClient b3(port(), "127.0.0.2");
  EXPECT_FALSE(b3.handshake());
  EXPECT_EQ(log.lines_with("already serving 3 connections; a new connection is closed").size(), 1u);
  RawClient c1(port(), "127.0.0.3");
  EXPECT_TRUE(c1.handshake());
  EXPECT_TRUE(b2.wait_closed());
  EXPECT_TRUE(a1.still_open());
  EXPECT_TRUE(b1.still_open());
  EXPECT_EQ(log.lines_with("already serving 3 connections, 2 of them from 127.0.0.2; its newest, "
                           "connection 3, is closed for a new connection from 127.0.0.3, which "
                           "holds 0\"")
                .size(),
            1u);
  EXPECT_EQ(log.lines_with("ERROR:").size(), 3u);
}

TEST_F(WsServer, APeerThatAnswersNoPingIsClosedAndOneThatReadsStays) {
  Settings settings;
  settings.max_connections = 2;
  settings.ping_timeout = 600ms;
  start(acknowledge, settings);
  RawClient stalled(port()); // finishes its handshake, then never reads or answers
  ASSERT_TRUE(stalled.handshake());
  ASSERT_TRUE(events_.wait_for_senders(1));
  WsClient reading(port()); // answers pings while it waits for a message
  ASSERT_TRUE(reading.handshake());
  ASSERT_TRUE(events_.wait_for_senders(2));

  // The reader only waits until the stalled one has been closed for its
  // unanswered pings, and at least a few ping times have passed since the
  // reader came; then it is sent a message.
  const auto reader_came = std::chrono::steady_clock::now();
  auto later = std::async(std::launch::async, [this, reader_came, &settings] {
    const bool stalled_closed = events_.wait_for_destroyed(1);
    std::this_thread::sleep_until(reader_came + 4 * settings.ping_timeout);
    return stalled_closed && events_.sender(1).send("still here").has_value();
  });
  EXPECT_EQ(reading.read_payload(), "still here");
  EXPECT_TRUE(later.get());
  EXPECT_TRUE(stalled.wait_closed());
  EXPECT_EQ(events_.destroyed(), 1u); // the reader's handler is still there

  WsClient newcomer(port()); // the stalled one's place is free again
  EXPECT_TRUE(newcomer.handshake());
  ASSERT_TRUE(reading.send_text("ping"));
  EXPECT_EQ(reading.read_payload(), "got");
}

TEST_F(WsServer, ARefusedUpgradeRequestIsAnswered403AndNeverGetsAHandler) {
  std::mutex mutex;
  std::vector<std::string> hosts;
  start(acknowledge, {}, {}, [&](const platform::ws::UpgradeRequest& request) {
    {
      const std::lock_guard lock(mutex);
      hosts.emplace_back(request.host);
    }
    return !request.origin || *request.origin == "http://page.example";
  });
  struct Case {
    std::string headers;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"", "HTTP/1.1 101"},
      {"Origin: http://page.example\r\n", "HTTP/1.1 101"},
      {"Origin: https://evil.example\r\n", "HTTP/1.1 403"},
      {"Origin: null\r\n", "HTTP/1.1 403"},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(clients.back()->send_request(c.headers));
    EXPECT_TRUE(clients.back()->read_head().starts_with(c.status)) << c.headers;
  }
  EXPECT_TRUE(clients[2]->wait_closed());
  EXPECT_TRUE(clients[3]->wait_closed());
  EXPECT_EQ(events_.sender_count(), 2u);
  const std::lock_guard lock(mutex);
  EXPECT_EQ(hosts, std::vector<std::string>(cases.size(), "127.0.0.1"));
}

TEST_F(WsServer, ByDefaultAnIncomingMessageOver64KiBClosesTheConnectionWith1009) {
  start();
  RawClient client(port());
  ASSERT_TRUE(client.handshake());
  // In fragments, whole: 64 KiB exactly is taken.
  ASSERT_TRUE(client.send_bytes(masked_frame(0x1, std::string(40000, 'a'), false)));
  ASSERT_TRUE(client.send_bytes(masked_frame(0x0, std::string(65536 - 40000, 'a'))));
  auto answer = client.read_frame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->second, "got");
  // One byte more, and the message is never finished: closed with "message too big".
  ASSERT_TRUE(client.send_bytes(masked_frame(0x1, std::string(40000, 'b'), false)));
  client.send_bytes(masked_frame(0x0, std::string(65537 - 40000, 'b'), false));
  auto closing = client.read_frame();
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->first.opcode, 0x8);
  EXPECT_EQ(closing->second.substr(0, 2), std::string("\x03\xf1", 2));
  EXPECT_EQ(events_.messages().size(), 1u);
}

// Holds the event loop in a handler until the test releases it.
class LoopBlocker {
public:
  void hold() {
    std::unique_lock lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kLimit, [&] { return released_; });
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return blocked_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false;
  bool released_ = false;
};

// Sends "0", "1", ... up to `count` - 1; true when every send succeeded.
bool send_numbers(const Sender& sender, int count) {
  bool all = true;
  for (int i = 0; i < count; ++i) {
    all = sender.send(std::to_string(i)).has_value() && all;
  }
  return all;
}

void expect_numbers(WsClient& client, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(client.read_payload(), std::to_string(i));
  }
}

TEST_F(WsServer, ASendFromAnotherThreadWaitsForRoomAndNothingIsLost) {
  LoopBlocker blocker;
  start([&](const Sender& sender, const Message& message) -> std::expected<void, WsError> {
    if (message.payload == "block") {
      blocker.hold();
      return {};
    }
    return acknowledge(sender, message);
  });
  auto client = connect();
  ASSERT_TRUE(events_.wait_for_senders(1));
  const Sender sender = events_.sender(0);
  ASSERT_TRUE(client->send_text("block"));
  ASSERT_TRUE(blocker.wait_until_held());
  // The loop takes nothing out now: 500 commands fit, the 501st waits.
  auto sent = std::async(std::launch::async, [&] { return send_numbers(sender, 600); });
  const bool waited = sent.wait_for(500ms) == std::future_status::timeout;
  blocker.release();
  EXPECT_TRUE(waited) << "a send into the full queue returned before the loop made room";
  ASSERT_EQ(sent.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  expect_numbers(*client, 600);
}

TEST_F(WsServer, SendsOnTheLoopsOwnThreadNeverWaitAndMayGoPastTheBound) {
  std::atomic<bool> all_sent = false;
  start([&](const Sender& sender, const Message& message) -> std::expected<void, WsError> {
    if (message.payload == "flood") {
      all_sent = send_numbers(sender, 600);
      return {};
    }
    return acknowledge(sender, message);
  });
  auto client = connect();
  ASSERT_TRUE(client->send_text("flood"));
  expect_numbers(*client, 600);
  EXPECT_TRUE(all_sent);
}

TEST_F(WsServer, TheLoopPollingForALockMakesRoomForASenderThatHoldsIt) {
  platform::PoisonMutex<int> shared(0);
  std::atomic<bool> polling = false;
  // "lock" makes the loop take the lock the way the loop must: never blocking on it.
  start([&](const Sender& sender, const Message&) -> std::expected<void, WsError> {
    polling = true;
    auto locked = shared.lock_polling([&] { sender.make_room(); });
    if (!locked) {
      return std::unexpected(WsError::internal("poisoned"));
    }
    return sender.send("locked with " + std::to_string(**locked));
  });
  auto client = connect();
  ASSERT_TRUE(events_.wait_for_senders(1));
  const Sender sender = events_.sender(0);
  auto holder = std::async(std::launch::async, [&] {
    auto locked = shared.lock();
    if (!locked) {
      return false;
    }
    if (!client->send_text("lock")) {
      return false;
    }
    for (int i = 0; i < 1000 && !polling; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    // Far more than fit, sent while holding the lock the loop waits for.
    const bool all = send_numbers(sender, 1200);
    **locked = 1200;
    return all;
  });
  ASSERT_EQ(holder.wait_for(kLimit), std::future_status::ready) << "the holder never got room";
  EXPECT_TRUE(holder.get());
  expect_numbers(*client, 1200);
  EXPECT_EQ(client->read_payload(), "locked with 1200");
}

TEST_F(WsServer, SendsFailOnceTheLoopHasEnded) {
  start();
  auto client = connect();
  ASSERT_TRUE(events_.wait_for_senders(1));
  thread_->stop();
  const auto sent = events_.sender(0).send("too late");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), WsError::Kind::Queue);
  EXPECT_EQ(sent.error().display(), "cannot queue a message: the event loop has ended");
  // The connection's handler lives until the server goes.
  EXPECT_EQ(events_.destroyed(), 0u);
  thread_.reset();
  EXPECT_EQ(events_.destroyed(), 1u);
}

// "fail" makes the handler return an error of its own; "throw" makes it throw.
std::expected<void, WsError> fail_on_request(const Sender& sender, const Message& message) {
  if (message.payload == "fail") {
    return std::unexpected(WsError::custom(nullptr, "refused by the handler"));
  }
  if (message.payload == "throw") {
    throw std::runtime_error("handler exploded");
  }
  return acknowledge(sender, message);
}

TEST_F(WsServer, AnErrorOfTheHandlersOwnIsLoggedAndTheConnectionStaysOpen) {
  LogCapture log;
  start(fail_on_request);
  auto client = connect();
  ASSERT_TRUE(client->send_text("fail"));
  ASSERT_TRUE(client->send_text("still there?"));
  EXPECT_EQ(client->read_payload(), "got");
  const auto lines = log.lines_with("refused by the handler");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR:platform::ws: WsError { kind: Custom(None)")) << lines[0];
  EXPECT_EQ(events_.destroyed(), 0u);
}

TEST_F(WsServer, WithErrorLinesDroppedTheErrorGoesToStandardOutput) {
  start(fail_on_request);
  auto client = connect();
  bool exchanged = false;
  std::string answer;
  std::string printed;
  {
    const ScopedLogFilter errors_off("platform::ws=off");
    testing::internal::CaptureStdout();
    exchanged = client->send_text("fail") && client->send_text("again");
    answer = client->read_payload();
    printed = testing::internal::GetCapturedStdout();
  }
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(answer, "got");
  EXPECT_EQ(printed, "Encountered an error: refused by the handler\n"
                     "Enable a logger to see more information.\n");
}

struct EndingCase {
  std::string name;
  std::function<void(WsClient&)> end;
  std::string logged; // empty: nothing is logged
  friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
};

class WsServerEnding : public WsServer, public testing::WithParamInterface<EndingCase> {};

TEST_P(WsServerEnding, TheHandlerIsDestroyedAndOnlyRealFaultsAreLogged) {
  LogCapture log;
  start(fail_on_request);
  auto client = connect();
  GetParam().end(*client);
  ASSERT_TRUE(events_.wait_for_destroyed(1));
  const auto errors = log.lines_with("ERROR:platform::ws");
  if (GetParam().logged.empty()) {
    EXPECT_TRUE(errors.empty()) << errors.front();
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(GetParam().logged), std::string::npos) << errors[0];
  }
  // The server goes on serving others.
  auto other = connect();
  ASSERT_TRUE(other->send_text("hello"));
  EXPECT_EQ(other->read_payload(), "got");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, WsServerEnding,
    testing::Values(EndingCase{"CloseHandshake", [](WsClient& c) { c.close(); }, ""},
                    EndingCase{"ConnectionReset", [](WsClient& c) { c.reset(); }, ""},
                    EndingCase{"TextThatIsNotUtf8",
                               [](WsClient& c) {
                                 (void)c.send_text("\xff\xfe");
                                 (void)c.read(); // answers the server's close
                               },
                               "Protocol"},
                    EndingCase{"HandlerThrows", [](WsClient& c) { (void)c.send_text("throw"); },
                               "handler exploded"}),
    [](const auto& info) { return info.param.name; });

// Sends messages of 100 kB to a connection whose client never reads, at most
// `count` of them, stopping once the server has closed it.
void send_until_closed(const Sender& sender, Events& events, int count) {
  for (int i = 0; i < count && events.destroyed() == 0; ++i) {
    (void)sender.send(std::string(100000, 'z'));
  }
}

struct WaitingOutputCase {
  const char* name;
  std::optional<std::size_t> max_waiting_output; // none: the default
  int messages;                                  // at most this many of 100 kB are sent
  const char* logged;
};

class WsServerWaitingOutput : public WsServer,
                              public testing::WithParamInterface<WaitingOutputCase> {};

TEST_P(WsServerWaitingOutput, AReaderThatTakesNothingIsClosedOnceTooMuchOutputWaits) {
  LogCapture log;
  Settings settings;
  if (GetParam().max_waiting_output) {
    settings.max_waiting_output = *GetParam().max_waiting_output;
  }
  start(acknowledge, settings);
  auto client = connect(); // and never reads
  ASSERT_TRUE(events_.wait_for_senders(1));
  // Far more than the socket buffers and the limit take in, well short of
  // what would exhaust memory across many readers.
  send_until_closed(events_.sender(0), events_, GetParam().messages);
  ASSERT_TRUE(events_.wait_for_destroyed(1));
  EXPECT_EQ(log.lines_with(GetParam().logged).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Limits, WsServerWaitingOutput,
                         testing::Values(
                             // Not the default, so the setting shows in the line.
                             WaitingOutputCase{"Configured", std::size_t{2} << 20, 300,
                                               "more than 2097152 bytes would wait to be written"},
                             // A reader a few mebibytes behind.
                             WaitingOutputCase{"ByDefault", std::nullopt, 100,
                                               "more than 1048576 bytes would wait to be written"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WsServerBind, APortInUseFailsWithTheSystemError) {
  auto first = Server::create(silent_factory);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->bind({{127, 0, 0, 1}, 0}));
  auto second = Server::create(silent_factory);
  ASSERT_TRUE(second);
  const auto bound = second->bind(first->local_address());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().kind(), WsError::Kind::Io);
  const auto* cause = dynamic_cast<const platform::IoError*>(bound.error().cause());
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->os_code(), EADDRINUSE);
  EXPECT_TRUE(bound.error().display().starts_with("cannot bind the WebSocket server to 127.0.0.1:"))
      << bound.error().display();
}

// Waits (bounded) for the child to change state as `options` asks.
std::optional<int> wait_child(pid_t child, int options) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    const pid_t changed = ::waitpid(child, &status, options | WNOHANG);
    if (changed == child) {
      return status;
    }
    if (changed < 0) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) {
      return text;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(WsServerLoop, StoppingAndContinuingTheProcessEndsTheLoopInOrder) {
  int port_pipe[2];
  int error_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  ASSERT_EQ(::pipe(error_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);     // never outlives a broken test
    ::setpgid(0, 0); // a process group of its own, so that a stop signal is not discarded
    ::dup2(error_pipe[1], STDERR_FILENO);
    ::close(error_pipe[0]);
    ::close(port_pipe[0]);
    auto server = Server::create(silent_factory);
    if (!server || !server->bind({{127, 0, 0, 1}, 0})) {
      ::_exit(3);
    }
    const std::uint16_t port = server->local_address().port;
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) {
      ::_exit(4);
    }
    ::_exit(server->run() ? 0 : 5);
  }
  ::close(port_pipe[1]);
  ::close(error_pipe[1]);
  const platform::UniqueFd port_reader(port_pipe[0]);
  const platform::UniqueFd error_reader(error_pipe[0]);

  std::uint16_t port = 0;
  pollfd ready{port_reader.get(), POLLIN, 0};
  const bool got_port =
      ::poll(&ready, 1, 10000) == 1 && ::read(port_reader.get(), &port, sizeof port) == sizeof port;
  bool served = false;
  if (got_port) {
    // A finished handshake shows the loop is running.
    WsClient client(port);
    served = client.handshake().has_value();
  }
  const bool stop_sent = served && ::kill(child, SIGTSTP) == 0;
  const auto stopped = stop_sent ? wait_child(child, WUNTRACED) : std::nullopt;
  ::kill(child, SIGCONT);
  const auto ended = wait_child(child, 0);
  if (!ended) {
    ::kill(child, SIGKILL);
    wait_child(child, 0);
  }
  ASSERT_TRUE(served);
  ASSERT_TRUE(stopped && WIFSTOPPED(*stopped));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
  EXPECT_NE(read_all(error_reader.get())
                .find("ERROR:platform::ws: Websocket shutting down for interrupt.\n"),
            std::string::npos);
}

} // namespace
