/*
 * Owns a fixed set of browsers that share one Wakeup. Each message handler counts first messages
 * in greeted_, forwards the message, then notifies, so any waiter in until() or open() checks its
 * condition again.
 */
#include "crowd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace load_driver {

namespace asio = boost::asio;

Crowd::Crowd(asio::any_io_executor executor, std::size_t size, Handler on_message)
    : executor_(executor), wakeup_(executor) {
  browsers_.reserve(size);
  for (std::size_t index = 0; index < size; ++index) {
    // Captures this and indexes browsers_, so the crowd must stay at its address and the vector
    // must not be resized after construction.
    browsers_.push_back(std::make_unique<Browser>(
        executor, [this, index, on_message](std::string_view message, std::int64_t arrived) {
          if (browsers_[index]->received() == 1) {
            ++greeted_;
          }
          on_message(index, message, arrived);
          wakeup_.notify();
        }));
  }
}

asio::awaitable<bool> Crowd::open(asio::ip::tcp::endpoint endpoint,
                                  std::chrono::steady_clock::time_point deadline) {
  for (auto& browser : browsers_) {
    asio::co_spawn(
        executor_,
        [&browser, endpoint, this]() -> asio::awaitable<void> {
          co_await browser->run(endpoint);
          // A browser whose run ends, by failure or by close, also wakes the waiter, so a failure
          // ends open() early.
          wakeup_.notify();
        },
        asio::detached);
  }
  const bool all_greeted = co_await wakeup_.until(
      [this] { return greeted_ == browsers_.size() || !failure().empty(); }, deadline);
  co_return all_greeted&& failure().empty();
}

std::string Crowd::failure() const {
  for (const auto& browser : browsers_) {
    if (!browser->failure().empty()) {
      return browser->failure();
    }
  }
  return {};
}

asio::awaitable<void> Crowd::close_all() {
  for (auto& browser : browsers_) {
    co_await browser->close();
  }
}

} // namespace load_driver
