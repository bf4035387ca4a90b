#pragma once
// Connections to the WebSocket port that come back as soon as the program
// closes them, as an attacker holding every place would; run on a thread of
// their own until the crowd is destroyed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace soak {

class ReturningCrowd {
public:
  enum class Kind {
    SendNothing, // connects and never sends a byte
    // makes the opening handshake, then reads every push and, as a browser
    // does, answers every ping
    OpenAndRead,
  };

  // `count` connections from 127.0.0.1 to 127.0.0.1:`port`.
  ReturningCrowd(std::uint16_t port, std::size_t count, Kind kind);
  ~ReturningCrowd();
  ReturningCrowd(const ReturningCrowd&) = delete;
  ReturningCrowd& operator=(const ReturningCrowd&) = delete;

  // How many of its connections are in now: connected (SendNothing) or with
  // their handshake done (OpenAndRead).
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
