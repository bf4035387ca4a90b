/*
 * Starts threads that each run the server's shared event loop and tells the supervisor when one of
 * them ends by an exception. The supervisor calls start() to fill a slot. body() runs the context
 * until it is stopped; on a throw it logs, sets failed_ under the supervision mutex and notifies.
 * The supervisor then resets that slot, and the destructor's join returns at once.
 */
#include "worker.hpp"

#include <system_error>

#include <pthread.h>

#include "connection.hpp"
#include "platform/log/log.hpp"

namespace platform::http {

Worker::Worker(boost::asio::io_context& context, Supervision& supervision)
    : context_(context), supervision_(supervision) {}

std::expected<std::unique_ptr<Worker>, IoError> Worker::start(boost::asio::io_context& context,
                                                              Supervision& supervision) {
  try {
    auto worker = std::make_unique<Worker>(context, supervision);
    // The thread gets a raw pointer, which is safe to use only because ~Worker joins before the
    // object goes.
    worker->thread_ = std::thread([raw = worker.get()] { raw->body(); });
    // Named, so that a look at the process's threads tells the workers apart.
    ::pthread_setname_np(worker->thread_.native_handle(), kWorkerThreadName);
    return worker;
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_errno(e.code().value()));
  } catch (const std::exception& e) {
    return std::unexpected(IoError::custom("Other", e.what()));
  }
}

Worker::~Worker() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Worker::body() {
  try {
    context_.run();
    // A plain return means the context was stopped, which is not a failure.
    return;
  } catch (const std::exception& e) {
    log::error(kLogTarget, std::string("HTTP worker failed: ") + e.what());
  } catch (...) {
    log::error(kLogTarget, "HTTP worker failed");
  }
  {
    const std::lock_guard lock(supervision_.mutex);
    // Set under the mutex that the supervisor's wait checks its condition under, so the flag
    // cannot land between that check and the wait.
    failed_ = true;
  }
  supervision_.wake.notify_all();
}

} // namespace platform::http
