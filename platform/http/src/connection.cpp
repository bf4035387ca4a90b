#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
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

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 4096;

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

Reply answer(const Service& service, const bhttp::request<bhttp::string_body>& request) {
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

} // namespace

std::function<void()> cut_on_own_strand(const std::shared_ptr<Stream>& stream) {
  return [strand = stream->get_executor(), weak = std::weak_ptr(stream)] {
    asio::post(strand, [weak] {
      // On the strand the service is not running: it is waiting (its place
      // now refuses an answer) or it has ended and let go of the stream.
      const auto held = weak.lock();
      if (held && held->socket().is_open()) {
        beast::error_code ignored;
        held->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      }
    });
  };
}

asio::awaitable<void> serve_connection(std::shared_ptr<Stream> shared, Roster::Place place,
                                       const Service& service) {
  const Settings& settings = service.settings;
  Stream& stream = *shared;
  Roster::Place held = std::move(place);
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first) {
      held.waiting();
    }
    if (!first && buffer.size() == 0) {
      // Idle between requests: the next one must begin within the keep-alive time.
      stream.expires_after(settings.keep_alive_idle);
      const auto [error, received] =
          co_await stream.async_read_some(buffer.prepare(kReadChunk), kTuple);
      if (error) {
        co_return;
      }
      buffer.commit(received);
    }
    bhttp::request_parser<bhttp::string_body> parser;
    stream.expires_after(settings.read_timeout);
    const auto [read_error, read] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
    if (read_error) {
      log::trace(kLogTarget, "connection ends: " + read_error.message());
      co_return;
    }
    if (!held.answering()) {
      co_return; // cut to make room
    }
    const auto& request = parser.get();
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
