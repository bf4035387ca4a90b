/*
 * Each operation starts one asynchronous Asio operation with a deadline of limit_ set by
 * expires_after, then runs the private io_context until it finishes. Every call therefore blocks,
 * and no wait is longer than the limit. restart() comes before each run(), because run() leaves
 * the context stopped once it runs out of work. buffer_ carries any bytes read past one reply into
 * the next read_reply and into closed_by_server. request builds the text, send_raw writes it and
 * read_reply parses the answer.
 */
#include "test_support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

HttpClient::HttpClient(std::uint16_t port, std::string_view ip, std::chrono::seconds limit)
    : limit_(limit) {
  beast::error_code result;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(std::string(ip)), port);
  stream_.expires_after(limit_);
  // The handler writes into a local, which works because run() returns only after the handler has
  // run; a refusal or time-out leaves connected_ false with the reason in connect_error_.
  stream_.async_connect(endpoint, [&](beast::error_code error) { result = error; });
  context_.run();
  connected_ = !result;
  connect_error_ = result.message();
}

bool HttpClient::send_raw(std::string_view bytes) {
  beast::error_code result;
  context_.restart();
  stream_.expires_after(limit_);
  asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                    [&](beast::error_code error, std::size_t) { result = error; });
  context_.run();
  return !result;
}

std::optional<HttpReply> HttpClient::read_reply(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  // A reply to HEAD has the headers of a GET but no body, so the parser must not wait for
  // Content-Length bytes.
  parser.skip(head);
  // 64 MiB, above the parser's smaller default, so large test bodies still parse.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code result;
  context_.restart();
  stream_.expires_after(limit_);
  bhttp::async_read(stream_, buffer_, parser,
                    [&](beast::error_code error, std::size_t) { result = error; });
  context_.run();
  if (result) {
    return std::nullopt;
  }
  return parser.release();
}

std::optional<HttpReply> HttpClient::request(std::string_view method, std::string_view target,
                                             std::string_view extra_headers) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n");
  // The extra headers are followed by the blank line that ends the head; no body is sent, so a
  // request with a body needs send_raw.
  text.append(extra_headers).append("\r\n");
  if (!send_raw(text)) {
    return std::nullopt;
  }
  return read_reply(method == "HEAD");
}

bool HttpClient::closed_by_server() {
  // Bytes already buffered count as data arriving, so the connection is not reported closed.
  if (buffer_.size() > 0) {
    return false;
  }
  beast::error_code result;
  std::size_t received = 0;
  context_.restart();
  stream_.expires_after(limit_);
  stream_.async_read_some(buffer_.prepare(1024), [&](beast::error_code error, std::size_t n) {
    result = error;
    received = n;
  });
  context_.run();
  // Whatever arrived is kept for a later read_reply; a time-out gives an error other than end of
  // stream or reset, so the result is false.
  buffer_.commit(received);
  return result == asio::error::eof || result == asio::error::connection_reset;
}

} // namespace test_support
