#include "accept.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.hpp"
#include "platform/net/tcp_listener.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (a full descriptor table, say) the loop waits this
// long before the next, instead of spinning; the failure is logged once, not
// on every try.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Serves the accepted connection as a coroutine on its own strand.
void serve(std::shared_ptr<Served> served, const Service& service) {
  const auto strand = served->stream.get_executor();
  asio::co_spawn(strand, serve_connection(std::move(served), service),
                 [](std::exception_ptr thrown) {
                   if (thrown) {
                     std::rethrow_exception(thrown);
                   }
                 });
}

} // namespace

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& listener, const Service& service,
                                         Roster& roster, asio::steady_timer& room) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  bool failing = false; // since the last accept that succeeded
  for (;;) {
    const auto [waited] = co_await listener.async_wait(asio::socket_base::wait_read, kTuple);
    if (waited == asio::error::operation_aborted) {
      co_return;
    }
    boost::system::error_code failure = waited;
    while (!failure) {
      // Connections have strands of their own, not on this loop's strand.
      auto socket = accept_connection(listener, asio::make_strand(listener.get_executor()));
      if (socket) {
        failing = false;
        // Taken first, so that room is made only for a connection that came.
        for (auto found = roster.has_room(); !found.free; found = roster.has_room()) {
          // Ends when a begun connection may be cut, or is cancelled by the
          // roster's wake, which runs on this loop's strand and so only once
          // this wait has begun.
          room.expires_at(found.ask_again);
          co_await room.async_wait(kTuple);
        }
        auto served = std::make_shared<Served>(std::move(*socket));
        served->place.emplace(roster.enter(cut_on_own_strand(served)));
        serve(std::move(served), service);
      } else if (socket.error() == asio::error::would_block) {
        break; // every waiting connection has been taken
      } else {
        failure = socket.error();
      }
    }
    if (failure) {
      if (!std::exchange(failing, true)) {
        log::error(kLogTarget, "cannot accept an HTTP connection: " + failure.message() +
                                   "; trying again every " + std::to_string(kAcceptPause.count()) +
                                   " ms");
      }
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kTuple);
    }
  }
}

} // namespace platform::http
