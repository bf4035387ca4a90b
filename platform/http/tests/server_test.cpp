#include "platform/http/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/fd/unique_fd.hpp"
#include "test_support/http_client.hpp"
#include "test_support/http_test_server.hpp"
#include "test_support/tcp_table.hpp"

namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::Route;
using platform::http::Server;
using platform::http::Settings;
using test_support::HttpClient;
using test_support::loopback_any_port;
using test_support::ServerThread;

// A handler made of a function, for the tests' own routes.
class FunctionHandler : public platform::http::Handler {
public:
  using Function = std::function<std::expected<Response, platform::ErrorBox>(const Request&)>;
  explicit FunctionHandler(Function function) : function_(std::move(function)) {}
  std::expected<Response, platform::ErrorBox> handle(const Request& request) const override {
    return function_(request);
  }

private:
  Function function_;
};

std::shared_ptr<FunctionHandler> handler(FunctionHandler::Function function) {
  return std::make_shared<FunctionHandler>(std::move(function));
}

// Answers with what it was given: "tag method path query", the path's
// segments joined by "|".
std::shared_ptr<FunctionHandler> echo(std::string tag) {
  return handler([tag](const Request& request) -> std::expected<Response, platform::ErrorBox> {
    std::string path;
    for (const auto& segment : request.path) {
      path += (path.empty() ? "" : "|") + segment;
    }
    return Response{200, std::nullopt,
                    tag + " " + request.method + " " + path + " " + request.query.value_or("-")};
  });
}

Settings small(std::size_t workers = 2) {
  Settings settings;
  settings.workers = workers;
  return settings;
}

ServerThread start(std::vector<Route> routes, Settings settings = small()) {
  auto server = Server::bind(loopback_any_port(), std::move(routes), settings);
  if (!server) {
    ADD_FAILURE() << server.error().display();
    std::abort();
  }
  return ServerThread(std::move(*server));
}

std::vector<Route> echo_routes() {
  return {{"/", echo("root")}, {"/a/b", echo("ab")}};
}

struct RoutedCase {
  std::string method;
  std::string target;
  std::string body;
};

TEST(HttpServer, HandlersSeeTheMethodTheirPartOfThePathAndTheQuery) {
  ServerThread server = start(echo_routes());
  const RoutedCase cases[] = {
      {"GET", "/", "root GET  -"},
      {"GET", "/x/y?k=v", "root GET x|y k=v"},
      {"POST", "/a/b", "ab POST  -"},
      {"PUT", "/a/b/", "ab PUT  -"},
      {"GET", "/a/b/c/d?q", "ab GET c|d q"},
      {"GET", "/a/bc", "root GET a|bc -"},
      {"GET", "/a/b/../../z", "root GET z -"},
      {"GET", "/a/x/../b/c", "ab GET c -"},
      {"DELETE", "/a/%62/c", "root DELETE a|%62|c -"},
      {"GET", "http://elsewhere/a/b/e", "ab GET e -"},
  };
  HttpClient client(server.port());
  ASSERT_TRUE(client.connected()) << client.connect_error();
  for (const auto& [method, target, body] : cases) {
    const auto reply = client.request(method, target);
    ASSERT_TRUE(reply) << method << " " << target;
    EXPECT_EQ(reply->result_int(), 200u) << target;
    EXPECT_EQ(reply->body(), body) << method << " " << target;
  }
}

TEST(HttpServer, ABodyWithoutAContentTypeIsSentAsPlainText) {
  ServerThread server = start({
      {"/", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         return Response{200, std::nullopt, "plain"};
       })},
      {"/typed", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         return Response{404, "text/html; charset=utf-8", std::string("<p>\0</p>", 8)};
       })},
  });
  HttpClient client(server.port());
  const auto plain = client.request("GET", "/");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["Content-Type"], "text/plain");
  EXPECT_EQ((*plain)["Content-Length"], "5");
  const auto typed = client.request("GET", "/typed");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->result_int(), 404u);
  EXPECT_EQ((*typed)["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(typed->body(), std::string("<p>\0</p>", 8));
  EXPECT_EQ((*typed)["Content-Length"], "8");
}

TEST(HttpServer, OneConnectionCarriesRequestAfterRequest) {
  ServerThread server = start(echo_routes(), small(1));
  HttpClient client(server.port());
  for (const std::string target : {"/1", "/2", "/a/b/3", "/4"}) {
    const auto reply = client.request("GET", target);
    ASSERT_TRUE(reply) << target;
    EXPECT_TRUE(reply->keep_alive());
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(
      client.send_raw("GET /p HTTP/1.1\r\nHost: t\r\n\r\nGET /q HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto first = client.read_reply();
  const auto second = client.read_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body(), "root GET p -");
  EXPECT_EQ(second->body(), "root GET q -");
}

TEST(HttpServer, ABodyIsReadAndDroppedAndOneAboveAMebibyteIsRefused) {
  ServerThread server = start(echo_routes());
  // Bodies of every form are passed over: the next request on the connection is answered.
  for (const std::string& body :
       {std::string("Content-Length: 5\r\n\r\nhello"),
        std::string("Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
        "Content-Length: 1048576\r\n\r\n" + std::string(1024 * 1024, 'b')}) {
    HttpClient client(server.port());
    ASSERT_TRUE(client.send_raw("POST /a/b/x HTTP/1.1\r\nHost: t\r\n" + body +
                                "GET /next HTTP/1.1\r\nHost: t\r\n\r\n"));
    const auto posted = client.read_reply();
    const auto next = client.read_reply();
    ASSERT_TRUE(posted && next) << body.substr(0, 30);
    EXPECT_EQ(posted->body(), "ab POST x -");
    EXPECT_EQ(next->body(), "root GET next -");
  }
  // One byte more is refused before it is read, and the connection closes.
  HttpClient client(server.port());
  ASSERT_TRUE(client.send_raw("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1048577\r\n\r\n"));
  const auto refused = client.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 413u);
  EXPECT_FALSE(refused->keep_alive());
  EXPECT_TRUE(client.closed_by_server());
}

TEST(HttpServer, HeadGetsTheHeadersOnlyAndTheConnectionGoesOn) {
  ServerThread server = start(echo_routes());
  HttpClient client(server.port());
  const auto head = client.request("HEAD", "/a/b/x");
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)["Content-Length"], std::to_string(std::string("ab HEAD x -").size()));
  EXPECT_TRUE(head->body().empty());
  const auto next = client.request("GET", "/n");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "root GET n -");
}

TEST(HttpServer, AFailedHandlerGets500WithAnEmptyBodyAndTheConnectionCloses) {
  ServerThread server = start({
      {"/", echo("root")},
      {"/fails", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         return std::unexpected(std::make_unique<platform::ErrnoError>(EIO));
       })},
      {"/throws", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         throw std::runtime_error("broken");
       })},
      {"/bad-type", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         return Response{200, "text/plain\r\nX-Injected: 1", "x"};
       })},
      {"/bad-status", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         return Response{1000, std::nullopt, "x"};
       })},
      {"/body-without-room",
       handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
         return Response{204, std::nullopt, "x"};
       })},
  });
  for (const std::string target :
       {"/fails", "/throws", "/bad-type/x", "/bad-status", "/body-without-room"}) {
    HttpClient client(server.port());
    const auto reply = client.request("GET", target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->result_int(), 500u) << target;
    EXPECT_EQ(reply->body(), "") << target;
    EXPECT_EQ((*reply)["Content-Length"], "0") << target;
    EXPECT_FALSE(reply->keep_alive()) << target;
    EXPECT_EQ(reply->count("X-Injected"), 0u) << target;
    EXPECT_TRUE(client.closed_by_server()) << target;

    HttpClient next(server.port());
    const auto served = next.request("GET", "/after");
    ASSERT_TRUE(served) << target;
    EXPECT_EQ(served->body(), "root GET after -");
  }
}

TEST(HttpServer, AWorkerThatDiesIsReplaced) {
  ServerThread server = start(
      {
          {"/", echo("root")},
          {"/dies", handler([](const Request&) -> std::expected<Response, platform::ErrorBox> {
             throw 42; // not a std::exception: ends the worker
           })},
      },
      small(1));
  for (int round = 0; round < 3; ++round) {
    HttpClient client(server.port());
    EXPECT_FALSE(client.request("GET", "/dies"));
    // The pool has one worker: only its replacement can serve this.
    HttpClient next(server.port());
    const auto reply = next.request("GET", "/alive");
    ASSERT_TRUE(reply) << "round " << round;
    EXPECT_EQ(reply->body(), "root GET alive -");
  }
}

TEST(HttpServer, WaitingConnectionsHoldNoWorker) {
  ServerThread server = start(echo_routes(), small(1));
  // Connected and silent, half a request, and kept alive after one request:
  // the pool's one worker must stay free for the next client meanwhile.
  HttpClient silent(server.port());
  HttpClient partial(server.port());
  ASSERT_TRUE(partial.send_raw("GET /half HTTP/1.1\r\nHo"));
  HttpClient kept(server.port());
  ASSERT_TRUE(kept.request("GET", "/first"));
  for (const std::string target : {"/x", "/y"}) {
    HttpClient next(server.port(), "127.0.0.1", std::chrono::seconds(3));
    const auto reply = next.request("GET", target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->body(), "root GET " + target.substr(1) + " -");
  }
  // The waiting connections are still served when they go on.
  ASSERT_TRUE(partial.send_raw("st: t\r\n\r\n"));
  const auto finished = partial.read_reply();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->body(), "root GET half -");
  const auto again = kept.request("GET", "/second");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body(), "root GET second -");
}

// Waits until the server on `port` has read everything sent to it.
bool read_by_server(std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (test_support::unread_on_port(port) != 0) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(HttpServer, AtTheBoundIdleConnectionsGiveWayFirstAndABegunRequestAfterItsWhile) {
  Settings settings = small();
  settings.max_connections = 3;
  settings.wait_for_rest = std::chrono::milliseconds(300);
  ServerThread server = start(echo_routes(), settings);
  const auto begin_request = [&](HttpClient& client, const std::string& target) {
    return client.send_raw("GET " + target + " HTTP/1.1\r\nHo");
  };
  // A request begun, then idle since its accept, and idle since its answer.
  HttpClient partial(server.port());
  ASSERT_TRUE(begin_request(partial, "/half"));
  const auto partial_began = std::chrono::steady_clock::now();
  HttpClient silent(server.port());
  HttpClient kept(server.port());
  ASSERT_TRUE(kept.request("GET", "/first"));
  // Each newcomer is served and leaves, and a later request begins in its
  // place: the idle connections go first, the one idle longest first, while
  // the begun requests go on; then the one that began first, once it has
  // waited its while.
  std::list<HttpClient> later;
  for (HttpClient* goes : {&silent, &kept, &partial}) {
    SCOPED_TRACE(goes == &silent ? "silent" : goes == &kept ? "kept" : "partial");
    const auto reply = HttpClient(server.port()).request("GET", "/next", "Connection: close\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "root GET next -");
    EXPECT_TRUE(goes->closed_by_server());
    ASSERT_TRUE(begin_request(later.emplace_back(server.port()), "/later"));
    // Read, so that the server knows it has begun.
    ASSERT_TRUE(read_by_server(server.port()));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - partial_began, settings.wait_for_rest);
  // The later requests were left to go on.
  for (auto& client : later) {
    ASSERT_TRUE(client.send_raw("st: t\r\n\r\n"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "root GET later -");
  }
}

TEST(HttpServer, AConnectionWhoseRequestWaitsInItsSocketIsNotCutForANewcomer) {
  // One worker, held by a handler until released: meanwhile connections
  // arrive with their requests whole, and nothing of the server runs. Once it
  // runs again, the first two fill the bound before their requests are read,
  // and the third must not make room by cutting either.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  const auto held = handler([&](const Request&) -> std::expected<Response, platform::ErrorBox> {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    return Response{200, std::nullopt, "held"};
  });
  Settings settings = small(1);
  settings.max_connections = 2;
  settings.wait_for_rest = std::chrono::seconds(20); // a begun request is never cut here
  ServerThread server = start({{"/", echo("root")}, {"/held", held}}, settings);
  std::optional<test_support::HttpReply> held_reply;
  std::thread holder([&] {
    HttpClient client(server.port());
    held_reply = client.request("GET", "/held", "Connection: close\r\n");
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside; }));
  }
  std::list<HttpClient> clients;
  for (const std::string target : {"/a", "/b", "/c"}) {
    ASSERT_TRUE(clients.emplace_back(server.port())
                    .send_raw("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  holder.join();
  ASSERT_TRUE(held_reply);
  for (auto [client, target] = std::pair(clients.begin(), 'a'); client != clients.end();
       ++client, ++target) {
    const auto reply = client->read_reply();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->body(), std::string("root GET ") + target + " -");
  }
}

TEST(HttpServer, AConnectionBeingAnsweredIsNeverCutToMakeRoom) {
  // "/slow" answers once released; until then its connections are being answered.
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool released = false;
  const auto slow = handler([&](const Request&) -> std::expected<Response, platform::ErrorBox> {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    return Response{200, std::nullopt, "slow"};
  });
  const auto wait_inside = [&](int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= count; });
  };
  Settings settings = small(4);
  settings.max_connections = 2;
  ServerThread server = start({{"/", echo("root")}, {"/slow", slow}}, settings);
  const auto get = [&](std::string target) {
    return HttpClient(server.port()).request("GET", target);
  };

  std::optional<test_support::HttpReply> first_slow;
  std::thread first([&] { first_slow = get("/slow"); });
  ASSERT_TRUE(wait_inside(1));
  // The one waiting connection goes for a newcomer, not the one being answered.
  HttpClient silent(server.port());
  HttpClient kept(server.port());
  ASSERT_TRUE(kept.request("GET", "/kept"));
  EXPECT_TRUE(silent.closed_by_server());
  // With both places being answered, the next newcomer waits for one to end.
  std::optional<test_support::HttpReply> second_slow;
  std::thread second([&] { second_slow = get("/slow"); });
  EXPECT_TRUE(kept.closed_by_server());
  ASSERT_TRUE(wait_inside(2));
  std::optional<test_support::HttpReply> waiting;
  std::thread third([&] { waiting = get("/after"); });
  // Not needed for the outcome: gives the server time to find no room.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  first.join();
  second.join();
  third.join();
  ASSERT_TRUE(first_slow && second_slow && waiting);
  EXPECT_EQ(first_slow->body(), "slow");
  EXPECT_EQ(second_slow->body(), "slow");
  EXPECT_EQ(waiting->body(), "root GET after -");
}

// `count` connections to the server that send nothing.
std::vector<platform::UniqueFd> silent_connections(std::uint16_t port, std::size_t count) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<platform::UniqueFd> connections;
  for (std::size_t i = 0; i < count; ++i) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    connections.push_back(std::move(fd));
  }
  return connections;
}

// How many of `connections` were shut down on this side, which nothing of the
// test does: a hang-up without an error (a close or a cut by the server gives
// an end of stream, a reset gives an error too).
std::size_t shut_down_here(const std::vector<platform::UniqueFd>& connections) {
  return static_cast<std::size_t>(std::ranges::count_if(connections, [](const auto& fd) {
    pollfd end{fd.get(), POLLIN, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLERR)) == POLLHUP;
  }));
}

// Sockets of this process that belong to no HTTP connection, as the WebSocket
// server's do: made and closed all the time, so that they take the descriptor
// numbers the server's connections free. Counts those that were shut down
// while they were held.
class OtherSockets {
public:
  OtherSockets() : thread_([this] { run(); }) {}
  OtherSockets(const OtherSockets&) = delete;
  OtherSockets& operator=(const OtherSockets&) = delete;
  ~OtherSockets() { stop(); }

  // Stops making them; how many were shut down.
  std::size_t shut_down() {
    stop();
    return shut_down_;
  }

private:
  using Pair = std::pair<platform::UniqueFd, platform::UniqueFd>;
  static constexpr std::size_t kHeld = 4;

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void run() {
    std::deque<Pair> held;
    while (!stopping_) {
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        held.emplace_back(platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1]));
      }
      if (held.size() > kHeld) {
        check(held.front());
        held.pop_front();
      }
    }
    for (const auto& pair : held) {
      check(pair);
    }
  }

  // Neither end was written to or closed: any readiness to read, or a hang-up,
  // is a shutdown.
  void check(const Pair& pair) {
    pollfd ends[] = {{pair.first.get(), POLLIN | POLLRDHUP, 0},
                     {pair.second.get(), POLLIN | POLLRDHUP, 0}};
    if (::poll(ends, 2, 0) != 0) {
      ++shut_down_;
    }
  }

  std::atomic<bool> stopping_ = false;
  std::size_t shut_down_ = 0; // touched by the thread only, until it has been joined
  std::thread thread_;
};

TEST(HttpServer, MakingRoomShutsDownNoSocketButTheOneChosen) {
  // Places are freed by cuts and by read time-outs at the same moments: a
  // connection may be cut once it has waited as long as a read may take.
  Settings settings = small(4);
  settings.max_connections = 32;
  settings.read_timeout = std::chrono::milliseconds(20);
  settings.wait_for_rest = settings.read_timeout;
  ServerThread server = start(echo_routes(), settings);
  OtherSockets others;
  std::size_t clients_shut_down = 0;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    // Every place taken at once, then newcomers for them about when their
    // reads time out (and their descriptors are free for other sockets).
    const auto first = silent_connections(server.port(), settings.max_connections);
    std::this_thread::sleep_for(settings.read_timeout - std::chrono::milliseconds(2) +
                                std::chrono::milliseconds(round % 5));
    const auto second = silent_connections(server.port(), settings.max_connections);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clients_shut_down += shut_down_here(first) + shut_down_here(second);
  }
  EXPECT_EQ(others.shut_down(), 0u);
  EXPECT_EQ(clients_shut_down, 0u);
  HttpClient after(server.port());
  EXPECT_TRUE(after.request("GET", "/"));
}

TEST(HttpServer, HandlersRunOnSeveralWorkersAtOnce) {
  // Each call waits until the other one has started too.
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  ServerThread server =
      start({{"/", handler([&](const Request&) -> std::expected<Response, platform::ErrorBox> {
                std::unique_lock lock(mutex);
                ++inside;
                arrived.notify_all();
                const bool both =
                    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= 2; });
                return Response{200, std::nullopt, both ? "together" : "alone"};
              })}},
            small(2));
  std::optional<test_support::HttpReply> other;
  std::thread second([&] { other = HttpClient(server.port()).request("GET", "/"); });
  const auto first = HttpClient(server.port()).request("GET", "/");
  second.join();
  ASSERT_TRUE(first && other);
  EXPECT_EQ(first->body(), "together");
  EXPECT_EQ(other->body(), "together");
}

struct ClosingCase {
  const char* name;
  std::string bytes; // sent first; the reply (if any) is read and the close awaited
  bool replied;
};

TEST(HttpServer, ConnectionsEndWhenTheyShould) {
  Settings settings = small();
  settings.keep_alive_idle = std::chrono::milliseconds(50);
  settings.read_timeout = std::chrono::milliseconds(200);
  ServerThread server = start(echo_routes(), settings);
  const ClosingCase cases[] = {
      {"idle after a request", "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true},
      {"asked to close", "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true},
      {"target not a path", "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", true},
      {"request never finished", "GET / HTTP/1.1\r\nHost: t\r\n", false},
      {"nothing sent", "", false},
      {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", false},
      {"header too large", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    ASSERT_TRUE(client.send_raw(c.bytes)) << c.name;
    if (c.replied) {
      EXPECT_TRUE(client.read_reply()) << c.name;
    }
    EXPECT_TRUE(client.closed_by_server()) << c.name;
  }
  HttpClient after(server.port());
  EXPECT_TRUE(after.request("GET", "/"));
}

TEST(HttpServer, ATargetThatIsNotAPathGets400) {
  ServerThread server = start(echo_routes());
  HttpClient client(server.port());
  ASSERT_TRUE(client.send_raw("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n"));
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 400u);
  EXPECT_FALSE(reply->keep_alive());
}

TEST(HttpServer, ListensOnTheGivenAddressOnly) {
  ServerThread server = start(echo_routes());
  HttpClient other(server.port(), "127.0.0.2");
  EXPECT_FALSE(other.connected());
  HttpClient given(server.port(), "127.0.0.1");
  EXPECT_TRUE(given.request("GET", "/"));
}

TEST(HttpServer, AnAddressInUseIsAStartFailureNamingIt) {
  ServerThread first = start(echo_routes());
  const platform::SocketAddrV4 taken{{127, 0, 0, 1}, first.port()};
  const auto second = Server::bind(taken, echo_routes(), small());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "cannot bind the HTTP server to " + taken.to_string() +
                                          ": Address already in use (os error 98)");
  EXPECT_EQ(second.error().cause()->description(), "Address already in use");
}

TEST(HttpServer, StopEndsRunAlsoWhenCalledFirst) {
  auto server = Server::bind(loopback_any_port(), echo_routes(), small());
  ASSERT_TRUE(server);
  server->stop();
  EXPECT_TRUE(server->run());
}

struct BoundCase {
  rlim_t descriptor_limit;
  std::size_t max_connections;
};

TEST(HttpServer, StandardSettings) {
  constexpr std::size_t reserved = 128;
  const Settings settings = Settings::standard(reserved);
  EXPECT_EQ(settings.workers, 8 * std::thread::hardware_concurrency());
  EXPECT_EQ(settings.keep_alive_idle, std::chrono::seconds(5));
  EXPECT_EQ(settings.read_timeout, std::chrono::seconds(30));
  EXPECT_EQ(settings.write_timeout, std::chrono::seconds(1));
  EXPECT_EQ(settings.backlog, 128);
  EXPECT_EQ(settings.wait_for_rest, std::chrono::milliseconds(100));

  // Half of the descriptors left after the reserve, at least 16, at most 4096.
  const BoundCase cases[] = {
      {64, 16},     // below the reserve
      {128, 16},    // nothing left
      {160, 16},    // half of 32 is the least
      {170, 21},    // half of 42
      {256, 64},    // half of 128
      {1024, 448},  // the usual limit
      {1025, 448},  // half of 897, rounded down
      {8320, 4096}, // half of 8192
      {8400, 4096}, // more is capped
  };
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  for (const auto& [descriptor_limit, max_connections] : cases) {
    // A soft limit above the hard one cannot be set without privileges.
    if (descriptor_limit > own.rlim_max) {
      continue;
    }
    rlimit lowered = own;
    lowered.rlim_cur = descriptor_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0) << descriptor_limit;
    const std::size_t bound = Settings::standard(reserved).max_connections;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    EXPECT_EQ(bound, max_connections) << "under a limit of " << descriptor_limit;
  }
}

} // namespace
