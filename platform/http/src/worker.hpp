#pragma once
// One worker of the HTTP server: a thread that runs the server's shared event
// loop, so that it takes whichever connection has something to do next.
#include <atomic>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "platform/error/error.hpp"

namespace platform::http {

// How a worker tells the supervisor that it failed.
struct Supervision {
  std::mutex mutex;
  std::condition_variable wake;
};

class Worker {
public:
  // Starts a thread that runs `context` until it is stopped.
  static std::expected<std::unique_ptr<Worker>, IoError> start(boost::asio::io_context& context,
                                                               Supervision& supervision);

  // Use start(); the worker's thread runs only once started.
  Worker(boost::asio::io_context& context, Supervision& supervision);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Waits for the thread, which ends once the event loop is stopped or the
  // worker has failed.
  ~Worker();

  // True once the event loop ended by an exception on this worker's thread;
  // set under the supervision mutex, after which the thread only notifies and ends.
  bool failed() const { return failed_; }

private:
  void body();

  boost::asio::io_context& context_;
  Supervision& supervision_;
  std::atomic<bool> failed_ = false;
  std::thread thread_;
};

} // namespace platform::http
