/*
 * Runs one HTTP worker. start duplicates the listening descriptor close-on-exec, gives it to the
 * worker's own acceptor, and launches a thread whose body runs a single-threaded io_context. The
 * accept loop waits for readiness, accepts one connection, and awaits serve_connection to its end
 * before it accepts again, so a worker serves one connection at a time. An exception that escapes
 * the loop is rethrown out of run(), logged, and reported through failed_ and the shared
 * Supervision condition variable. The destructor stops the context and joins the thread.
 */
#include "http_worker.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log.hpp"
#include "tcp_listener.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (a full descriptor table, say) the worker waits this
// long before the next, instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor, const Service& service) {
  for (;;) {
    // Taken close-on-exec, so that a child process never inherits it.
    auto [waited] = co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, kTuple);
    // Cancelling the wait is the only way the loop ends normally.
    if (waited == asio::error::operation_aborted) {
      co_return;
    }
    // A failed wait is passed on as the error. If accepting finds nothing left (would_block), the
    // loop simply waits again.
    auto socket = waited ? std::unexpected(waited) : accept_connection(acceptor);
    if (!socket && socket.error() == asio::error::would_block) {
      continue;
    }
    if (!socket) {
      log::debug(kLogTarget, "accept failed: " + socket.error().message());
      // A new timer for each failure pauses only this worker's loop.
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    co_await serve_connection(std::move(*socket), service);
  }
}

} // namespace

Worker::Worker(const Service& service, Supervision& supervision)
    : service_(service), supervision_(supervision) {}

std::expected<std::unique_ptr<Worker>, IoError>
Worker::start(int listening_fd, const Service& service, Supervision& supervision) {
  try {
    auto worker = std::make_unique<Worker>(service, supervision);
    // The duplicate lets the acceptor own and close its descriptor without affecting the caller's.
    const int fd = ::fcntl(listening_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    boost::system::error_code error;
    worker->acceptor_.assign(asio::ip::tcp::v4(), fd, error);
    if (error) {
      ::close(fd);
      return std::unexpected(IoError::from_errno(error.value()));
    }
    // The thread gets a raw pointer; the destructor joins the thread before the Worker is freed,
    // so the pointer stays valid.
    worker->thread_ = std::thread([raw = worker.get()] { raw->body(); });
    return worker;
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_errno(e.code().value()));
  } catch (const std::exception& e) {
    return std::unexpected(IoError::custom("Other", e.what()));
  }
}

Worker::~Worker() {
  // stop() makes run() return, after which the thread ends.
  context_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Worker::body() {
  try {
    // Rethrowing in the completion handler makes the exception leave context_.run() and reach the
    // catch blocks below.
    asio::co_spawn(context_, accept_loop(acceptor_, service_), [](std::exception_ptr thrown) {
      if (thrown) {
        std::rethrow_exception(thrown);
      }
    });
    context_.run();
    // A normal return after stop() skips the failure report.
    return;
  } catch (const std::exception& e) {
    log::error(kLogTarget, std::string("HTTP worker failed: ") + e.what());
  } catch (...) {
    log::error(kLogTarget, "HTTP worker failed");
  }
  {
    const std::lock_guard lock(supervision_.mutex);
    failed_ = true;
  }
  supervision_.wake.notify_all();
}

} // namespace platform::http
