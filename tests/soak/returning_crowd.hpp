#pragma once
// Connections to loopback that hold their places as an attacker would: each
// comes back at once whenever the program closes it, and behaves as it is
// told (says nothing, trickles a request, asks again and again, or sends a
// body and stops short). They run on a thread of their own until the crowd
// is destroyed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace soak {

struct Conduct {
  // Sent as soon as a connection is made, followed by `filler` bytes.
  std::string on_connect;
  std::size_t filler = 0;
  // Then sent again and again, `piece` bytes at a time, one piece every
  // `every` (nothing when empty).
  std::string repeated;
  std::size_t piece = 1;
  std::chrono::milliseconds every{0};
};

class ReturningCrowd {
public:
  // Begins `count` connections to 127.0.0.1:`port`.
  ReturningCrowd(std::uint16_t port, std::size_t count, Conduct conduct);
  ReturningCrowd(const ReturningCrowd&) = delete;
  ReturningCrowd& operator=(const ReturningCrowd&) = delete;
  // Closes every connection.
  ~ReturningCrowd();

  // How many are connected now.
  std::size_t holding() const { return connected_; }
  // How many times a connection was closed by the program and began again.
  std::size_t closed() const { return returns_; }
  // Waits, at most `timeout`, until every one is connected.
  bool wait_until_all_in(std::chrono::milliseconds timeout) const;
  // Whether everything each connection was to send by now has been sent.
  bool all_sent() const { return unsent_ == 0; }

private:
  void run(std::uint16_t port, std::size_t count, const Conduct& conduct);

  const std::size_t count_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::size_t> connected_ = 0;
  std::atomic<std::size_t> returns_ = 0;
  std::atomic<std::size_t> unsent_ = 0;
  std::thread thread_;
};

} // namespace soak
