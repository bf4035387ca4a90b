#pragma once
// Waiting on the event loop for a condition that other handlers make true:
// the waiter sleeps on a timer that they cancel, with a deadline.
#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace load_driver {

class Wakeup {
public:
  explicit Wakeup(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

  // Wakes the coroutine waiting in until(), if any.
  void notify() { timer_.cancel(); }

  // Returns true once `ready()` holds, false when the deadline passes first.
  boost::asio::awaitable<bool> until(std::function<bool()> ready,
                                     std::chrono::steady_clock::time_point deadline);

private:
  boost::asio::steady_timer timer_;
};

} // namespace load_driver
