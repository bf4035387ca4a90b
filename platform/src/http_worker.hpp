#pragma once
// One worker of the HTTP server: a thread with its own event loop that
// accepts a connection on the shared listening socket, serves it to its end,
// then accepts the next.
#include <atomic>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_connection.hpp"
#include "platform/error.hpp"

namespace platform::http {

// How a worker tells the supervisor that it failed.
struct Supervision {
  std::mutex mutex;
  std::condition_variable wake;
};

class Worker {
public:
  // Starts a worker on its own duplicate of the listening descriptor.
  static std::expected<std::unique_ptr<Worker>, IoError>
  start(int listening_fd, const Service& service, Supervision& supervision);

  // Use start(); the worker's thread runs only once started.
  Worker(const Service& service, Supervision& supervision);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Stops the worker (a connection in service is dropped) and waits for its thread.
  ~Worker();

  // True once the worker's loop ended by an exception; set under the
  // supervision mutex, after which the thread only notifies and ends.
  bool failed() const { return failed_; }

private:
  void body();

  const Service& service_;
  Supervision& supervision_;
  boost::asio::io_context context_{1};
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  std::atomic<bool> failed_ = false;
  std::thread thread_;
};

} // namespace platform::http
