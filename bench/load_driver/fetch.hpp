#pragma once
// HTTP check before a load run: GET each path over one keep-alive
// connection and compare the answer with the file it should be.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace load_driver {

struct FetchTarget {
  std::string path;                    // as sent, e.g. "/js/main.js"
  std::filesystem::path expected_body; // the file the body must equal
};

struct FetchOptions {
  boost::asio::ip::tcp::endpoint endpoint;
  std::vector<FetchTarget> targets;
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
};

// Prints one JSON object per target (status, body size, content type, whether
// the body matched); the exit status is 0 only when every answer was 200 with
// the expected body.
boost::asio::awaitable<int> run_fetch(FetchOptions options);

} // namespace load_driver
