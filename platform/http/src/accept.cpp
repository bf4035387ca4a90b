#include "accept.hpp"

#include <exception>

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
// long before the next, instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Serves the accepted connection as a coroutine on its own strand.
void serve(asio::ip::tcp::socket socket, const Service& service) {
  const auto strand = socket.get_executor();
  asio::co_spawn(strand, serve_connection(std::move(socket), service),
                 [](std::exception_ptr thrown) {
                   if (thrown) {
                     std::rethrow_exception(thrown);
                   }
                 });
}

} // namespace

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& listener,
                                         const Service& service) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    const auto [waited] = co_await listener.async_wait(asio::socket_base::wait_read, kTuple);
    if (waited == asio::error::operation_aborted) {
      co_return;
    }
    boost::system::error_code failure = waited;
    while (!failure) {
      auto socket = accept_connection(listener, asio::make_strand(executor));
      if (socket) {
        serve(std::move(*socket), service);
      } else if (socket.error() == asio::error::would_block) {
        break; // every waiting connection has been taken
      } else {
        failure = socket.error();
      }
    }
    if (failure) {
      log::debug(kLogTarget, "accept failed: " + failure.message());
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kTuple);
    }
  }
}

} // namespace platform::http
