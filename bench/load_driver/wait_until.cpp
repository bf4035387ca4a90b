/*
 * Loops until ready() holds. Each pass sleeps on the timer set to the deadline, and notify()
 * cancels it, so the wait's error is ignored and the condition is checked again.
 */
#include "wait_until.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace load_driver {

boost::asio::awaitable<bool> Wakeup::until(std::function<bool()> ready,
                                           std::chrono::steady_clock::time_point deadline) {
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return false;
    }
    timer_.expires_at(deadline);
    boost::system::error_code ignored;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  co_return true;
}

} // namespace load_driver
