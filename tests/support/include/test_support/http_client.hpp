#pragma once
// An HTTP client on loopback for tests whose every wait is bounded: whole
// requests, raw bytes, and whether the server ended the connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace test_support {

using HttpReply = boost::beast::http::response<boost::beast::http::string_body>;

class HttpClient {
public:
  // Connects to `ip`:`port` (loopback). No single wait lasts longer than `limit`.
  explicit HttpClient(std::uint16_t port, std::string_view ip = "127.0.0.1",
                      std::chrono::seconds limit = std::chrono::seconds(10));

  bool connected() const { return connected_; }
  const std::string& connect_error() const { return connect_error_; }

  // Sends one HTTP/1.1 request (extra header lines given whole, each ending
  // in CRLF) and reads the reply; nothing when the connection ends or the
  // limit passes first.
  std::optional<HttpReply> request(std::string_view method, std::string_view target,
                                   std::string_view extra_headers = {});

  // Sends the bytes as they are.
  bool send_raw(std::string_view bytes);
  // Reads one reply to whatever was sent; nothing as for request().
  std::optional<HttpReply> read_reply(bool head = false);

  // True when the server ends the connection (end of stream or reset) before
  // the limit; false when data arrives or the limit passes.
  bool closed_by_server();

private:
  boost::asio::io_context context_;
  boost::beast::tcp_stream stream_{context_};
  boost::beast::flat_buffer buffer_;
  std::chrono::seconds limit_;
  bool connected_ = false;
  std::string connect_error_;
};

} // namespace test_support
