/*
 * Fetches each target in order over one HTTP/1.1 keep-alive connection, prints a JSON line per
 * answer and compares the body byte for byte with the file, read whole. A wrong status or body
 * sets the exit status to 1, but the remaining targets still run; a network error or timeout stops
 * at once with 1.
 */
#include "fetch.hpp"

#include <fstream>
#include <iostream>
#include <iterator>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace load_driver {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so it matches only an empty body.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

asio::awaitable<int> run_fetch(FetchOptions options) {
  boost::beast::tcp_stream stream(co_await asio::this_coro::executor);
  int status = 0;
  try {
    // The expiry covers every operation until it is set again, so each request gets its own full
    // timeout for both the write and the read.
    stream.expires_after(options.timeout);
    co_await stream.async_connect(options.endpoint, asio::use_awaitable);
    // Kept across requests, since a read may take bytes that belong to the next response.
    boost::beast::flat_buffer buffer;
    for (const FetchTarget& target : options.targets) {
      http::request<http::empty_body> request(http::verb::get, target.path, 11);
      request.set(http::field::host, options.endpoint.address().to_string() + ":" +
                                         std::to_string(options.endpoint.port()));
      request.keep_alive(true);
      stream.expires_after(options.timeout);
      co_await http::async_write(stream, request, asio::use_awaitable);
      http::response<http::string_body> response;
      co_await http::async_read(stream, buffer, response, asio::use_awaitable);
      const bool same = response.body() == file_text(target.expected_body);
      if (response.result_int() != 200 || !same) {
        status = 1;
      }
      std::cout << nlohmann::json{{"path", target.path},
                                  {"status", response.result_int()},
                                  {"bytes", response.body().size()},
                                  {"content_type",
                                   std::string(response[http::field::content_type])},
                                  {"same", same}}
                       .dump()
                << std::endl;
    }
  } catch (const boost::system::system_error& error) {
    std::cerr << "load_driver: fetch failed: " << error.code().message() << "\n";
    co_return 1;
  }
  co_return status;
}

} // namespace load_driver
