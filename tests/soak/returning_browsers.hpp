#pragma once
// WebSocket clients that make the opening handshake, read every push and
// answer every ping as a browser does, and come back as soon as the program
// closes them, as an attacker holding every place would; run on a thread of
// their own until the crowd is destroyed. (Connections that only send bytes
// are a ReturningCrowd.)
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace soak {

class ReturningBrowsers {
public:
  // `count` connections from 127.0.0.1 to 127.0.0.1:`port`.
  ReturningBrowsers(std::uint16_t port, std::size_t count);
  ~ReturningBrowsers();
  ReturningBrowsers(const ReturningBrowsers&) = delete;
  ReturningBrowsers& operator=(const ReturningBrowsers&) = delete;

  // How many of its connections are in now, with their handshake done.
  std::size_t holding() const { return holding_; }
  // How many times the program has closed one of them (or refused it).
  std::size_t closed() const { return closed_; }
  // Waits, at most `timeout`, until every one of them is in.
  bool wait_until_all_in(std::chrono::milliseconds timeout) const;

private:
  struct Member;

  boost::asio::io_context context_{1};
  std::vector<std::shared_ptr<Member>> members_;
  std::atomic<std::size_t> holding_{0};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

} // namespace soak
