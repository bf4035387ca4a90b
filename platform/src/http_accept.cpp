#include "http_accept.hpp"

#include <cerrno>
#include <exception>
#include <system_error>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log.hpp"
#include "platform/unique_fd.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (a full descriptor table, say) the loop waits this
// long before the next, instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Takes one waiting connection off the (non-blocking) listener, close-on-exec
// from the start; an invalid descriptor and errno when there is none.
UniqueFd accept_one(asio::ip::tcp::acceptor& listener) {
  return UniqueFd(
      ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

void serve(UniqueFd fd, const asio::any_io_executor& executor, const Service& service) {
  asio::ip::tcp::socket socket(asio::make_strand(executor));
  boost::system::error_code error;
  socket.assign(asio::ip::tcp::v4(), fd.get(), error);
  if (error) {
    log::debug(kLogTarget, "cannot take an accepted connection: " + error.message());
    return;
  }
  fd.release();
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
    int failure = waited.value();
    while (!failure) {
      UniqueFd fd = accept_one(listener);
      if (fd.valid()) {
        serve(std::move(fd), executor, service);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break; // every waiting connection has been taken
      } else if (errno != ECONNABORTED && errno != EINTR) {
        failure = errno;
      }
    }
    if (failure) {
      log::debug(kLogTarget,
                 "accept failed: " + std::error_code(failure, std::system_category()).message());
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kTuple);
    }
  }
}

} // namespace platform::http
