#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/log/log.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using Message = bhttp::response<bhttp::string_body>;

// A request body, dropped as it is read: no handler reads one, so a
// connection costs its buffer whatever it sends.
struct DroppedBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& error) { error = {}; }
    template <class Buffers> std::size_t put(const Buffers& buffers, beast::error_code& error) {
      error = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& error) { error = {}; }
  };
};
using IncomingRequest = bhttp::request<DroppedBody>;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What a connection buffers of its requests at most: more than the header
// limit (8 KiB), so a header always fits; pipelined requests beyond it wait
// in the socket.
constexpr std::size_t kMostBuffered = 16 * 1024;
// A larger body is refused (413) before it is read.
constexpr std::uint64_t kMostBody = 1024 * 1024;

struct Reply {
  Message message;
  bool close;
};

Message to_message(Response response, unsigned version) {
  Message message;
  message.version(version);
  message.result(response.status);
  message.set(bhttp::field::content_type,
              response.content_type ? std::move(*response.content_type) : "text/plain");
  message.body() = std::move(response.body);
  message.prepare_payload(); // Content-Length; refuses a body where the status allows none
  return message;
}

// The server's own answer with an empty body, after which the connection closes.
Reply refusal(bhttp::status status, unsigned version) {
  return {to_message(Response{static_cast<unsigned>(status), std::nullopt, {}}, version), true};
}

// What a handler's response must be for the message to be well formed: a
// final three-digit status and a content type that cannot break out of its header.
bool sendable(const Response& response) {
  return response.status >= 200 && response.status <= 999 &&
         (!response.content_type ||
          response.content_type->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
}

Reply answer(const Service& service, const bhttp::request_header<>& request) {
  const unsigned version = request.version();
  auto target = parse_target(std::string_view(request.target()));
  if (!target) {
    return refusal(bhttp::status::bad_request, version);
  }
  const auto match = service.routes.match(target->segments);
  if (!match) {
    return {to_message(Response{404, std::nullopt, {}}, version), false};
  }
  Request routed{std::string(request.method_string()),
                 {std::make_move_iterator(target->segments.begin() +
                                          static_cast<std::ptrdiff_t>(match->depth)),
                  std::make_move_iterator(target->segments.end())},
                 std::move(target->query)};
  try {
    auto response = service.handlers[match->route]->handle(routed);
    if (!response) {
      log::debug(kLogTarget, "handler failed: " +
                                 (response.error() ? response.error()->display() : std::string()));
    } else if (!sendable(*response)) {
      log::debug(kLogTarget, "handler gave a response that cannot be sent");
    } else {
      return {to_message(std::move(*response), version), false};
    }
  } catch (const std::exception& e) {
    log::debug(kLogTarget, std::string("handler failed: ") + e.what());
  }
  return refusal(bhttp::status::internal_server_error, version);
}

// Writes the message (only its header for HEAD), each write bounded by the
// write time-out. False when a write fails or times out.
asio::awaitable<bool> write(beast::tcp_stream& stream, Message& message, bool header_only,
                            std::chrono::milliseconds timeout) {
  bhttp::serializer<false, bhttp::string_body> serializer(message);
  serializer.split(header_only);
  while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
    stream.expires_after(timeout);
    const auto [error, written] = co_await bhttp::async_write_some(stream, serializer, kTuple);
    if (error) {
      co_return false;
    }
  }
  co_return true;
}

// Waits until something can be read from the connection (a request, or its
// end), leaving it in the socket. False when `deadline` passes first.
asio::awaitable<bool> request_arrives(Stream& stream, Roster::Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(stream.get_executor(), deadline);
  const auto outcome =
      co_await (stream.socket().async_wait(Stream::socket_type::wait_read, kTuple) ||
                timer.async_wait(kTuple));
  co_return outcome.index() == 0 && !std::get<0>(std::get<0>(outcome));
}

} // namespace

std::function<void()> cut_on_own_strand(const std::shared_ptr<Served>& served) {
  return [strand = served->stream.get_executor(), weak = std::weak_ptr(served)] {
    asio::post(strand, [weak] {
      // On the strand the service is not running: it is waiting, or it has
      // ended and let go of the connection.
      const auto held = weak.lock();
      if (!held) {
        return;
      }
      auto& socket = held->stream.socket();
      beast::error_code unreadable;
      const bool request_waiting = socket.is_open() && socket.available(unreadable) > 0;
      if (held->place->settle_cut(request_waiting && !unreadable) && socket.is_open()) {
        beast::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      }
    });
  };
}

asio::awaitable<void> serve_connection(std::shared_ptr<Served> served, const Service& service) {
  const Settings& settings = service.settings;
  Stream& stream = served->stream;
  Roster::Place& place = *served->place;
  beast::flat_buffer buffer(kMostBuffered);
  for (bool first = true;; first = false) {
    // The first request must be read within the read time-out of the accept;
    // a later one must begin within the keep-alive time.
    const auto now = Roster::Clock::now();
    const auto deadline = now + (first ? settings.read_timeout : settings.keep_alive_idle);
    if (!first) {
      place.waiting(buffer.size() > 0);
    }
    if (buffer.size() == 0) {
      if (!co_await request_arrives(stream, deadline)) {
        co_return;
      }
      place.begun();
    }
    bhttp::request_parser<DroppedBody> parser;
    parser.body_limit(kMostBody);
    stream.expires_at(first ? deadline : Roster::Clock::now() + settings.read_timeout);
    const auto [read_error, read] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
    if (read_error == bhttp::error::body_limit && place.answering()) {
      Reply refused = refusal(bhttp::status::payload_too_large, parser.get().version());
      refused.message.keep_alive(false);
      if (co_await write(stream, refused.message, false, settings.write_timeout)) {
        beast::error_code ignored;
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      }
      co_return;
    }
    if (read_error) {
      log::trace(kLogTarget, "connection ends: " + read_error.message());
      co_return;
    }
    if (!place.answering()) {
      co_return; // cut to make room
    }
    const IncomingRequest& request = parser.get();
    Reply reply = answer(service, request);
    const bool keep_alive = !reply.close && request.keep_alive();
    reply.message.keep_alive(keep_alive);
    const bool header_only = request.method() == bhttp::verb::head;
    if (!co_await write(stream, reply.message, header_only, settings.write_timeout)) {
      co_return;
    }
    if (!keep_alive) {
      beast::error_code ignored;
      stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

} // namespace platform::http
