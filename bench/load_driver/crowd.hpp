#pragma once
// Many browsers on one event loop: opened together, each counted as ready
// once the program has sent it the record on connection.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "browser.hpp"
#include "wait_until.hpp"

namespace load_driver {

class Crowd {
public:
  // `on_message` is called for every message of every browser, with its index.
  using Handler =
      std::function<void(std::size_t browser, std::string_view message, std::int64_t arrived_ns)>;

  Crowd(boost::asio::any_io_executor executor, std::size_t size, Handler on_message);

  // Starts every browser; true once each has received its first message,
  // false when the deadline passes first or a connection fails.
  boost::asio::awaitable<bool> open(boost::asio::ip::tcp::endpoint endpoint,
                                    std::chrono::steady_clock::time_point deadline);

  // Waits until `ready()` holds, re-checked after every message.
  boost::asio::awaitable<bool> until(std::function<bool()> ready,
                                     std::chrono::steady_clock::time_point deadline) {
    return wakeup_.until(std::move(ready), deadline);
  }

  // Makes a waiter in until() check its condition again.
  void notify() { wakeup_.notify(); }

  Browser& operator[](std::size_t index) { return *browsers_[index]; }
  std::size_t size() const { return browsers_.size(); }

  // The first failure among the browsers, or empty.
  std::string failure() const;

  boost::asio::awaitable<void> close_all();

private:
  boost::asio::any_io_executor executor_;
  Wakeup wakeup_;
  std::vector<std::unique_ptr<Browser>> browsers_;
  std::size_t greeted_ = 0;
};

} // namespace load_driver
