#include "platform/http/server.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "accept.hpp"
#include "connection.hpp"
#include "platform/log/log.hpp"
#include "platform/net/tcp_listener.hpp"
#include "platform/text/debug_text.hpp"
#include "roster.hpp"
#include "worker.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;

// While a worker cannot be started (descriptors or threads exhausted), the
// supervisor tries again this often.
constexpr std::chrono::seconds kRestartPause{1};

// The bound on connections: enough for a houseful of browsers, each taking a
// few, and few enough that idle connections cost little memory (a few KiB each).
constexpr std::size_t kFewestConnections = 16;
constexpr std::size_t kMostConnections = 4096;

std::size_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

Settings Settings::standard(std::size_t reserved_descriptors) {
  Settings settings;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  settings.workers = 8 * static_cast<std::size_t>(std::max(online, 1L));
  const std::size_t limit = descriptor_limit();
  const std::size_t left = limit > reserved_descriptors ? limit - reserved_descriptors : 0;
  settings.max_connections = std::clamp(left / 2, kFewestConnections, kMostConnections);
  return settings;
}

std::string ServerError::debug() const {
  return debug_struct("ServerError", {{"action", debug_quote(action_)}, {"cause", cause_.debug()}});
}

struct Server::Impl {
  explicit Impl(Settings settings)
      : roster(settings.max_connections, settings.wait_for_rest,
               [this] { asio::post(room.get_executor(), [this] { room.cancel(); }); }) {
    service.settings = settings;
  }
  ~Impl() {
    // The connections still open are destroyed with the event loop, after
    // the accept loop's timer: leaving, they must no longer wake it.
    roster.stop_waking();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Service service;
  SocketAddrV4 address;
  // Outlives the event loop, as every connection holds a place in it.
  Roster roster;
  // One event loop for every connection, run by all the workers at once.
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  asio::ip::tcp::acceptor listener{context};
  // The accept loop's strand, on which it waits for room at the bound.
  asio::steady_timer room{asio::make_strand(context)};

  Supervision supervision;
  bool stopping = false; // guarded by supervision.mutex
  // Touched by the supervisor thread only; an empty slot is a worker to start.
  std::vector<std::unique_ptr<Worker>> workers;

  void accept();
  void supervise();
};

void Server::Impl::accept() {
  asio::co_spawn(room.get_executor(), accept_connections(listener, service, roster, room),
                 [this](std::exception_ptr thrown) {
                   if (thrown) {
                     // The loop is needed again; the worker whose thread ran it fails.
                     accept();
                     std::rethrow_exception(thrown);
                   }
                 });
}

void Server::Impl::supervise() {
  std::unique_lock lock(supervision.mutex);
  workers.resize(service.settings.workers);
  const auto something_to_do = [this] {
    return stopping || std::ranges::any_of(workers, [](const auto& w) { return w && w->failed(); });
  };
  // Reported once per streak of failed starts, not on every retry.
  bool was_missing = false;
  while (!stopping) {
    bool missing = false;
    for (auto& slot : workers) {
      if (slot && slot->failed()) {
        slot.reset(); // its thread has ended: joining does not wait
      }
      if (!slot) {
        auto started = Worker::start(context, supervision);
        if (started) {
          slot = std::move(*started);
        } else {
          if (!was_missing && !missing) {
            log::error(kLogTarget, "cannot start an HTTP worker: " + started.error().display());
          }
          missing = true;
        }
      }
    }
    was_missing = missing;
    if (missing) {
      supervision.wake.wait_for(lock, kRestartPause, something_to_do);
    } else {
      supervision.wake.wait(lock, something_to_do);
    }
  }
  lock.unlock();
  context.stop();
  workers.clear(); // waits for every worker
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::expected<Server, ServerError> Server::bind(SocketAddrV4 address, std::vector<Route> routes,
                                                Settings settings) {
  const std::string where = address.to_string();
  try {
    auto impl = std::make_unique<Impl>(settings);
    impl->address = address;
    for (auto& route : routes) {
      impl->service.routes.add(route.path);
      impl->service.handlers.push_back(std::move(route.handler));
    }
    const auto port = open_listener(impl->listener, address, settings.backlog, "HTTP server");
    if (!port) {
      return std::unexpected(
          ServerError(port.error().action, IoError::from_errno(port.error().code.value())));
    }
    impl->address.port = *port;
    // Connections are taken only while the listener says one is waiting; a
    // blocking accept could still wait when the peer gave up in between.
    boost::system::error_code error;
    impl->listener.non_blocking(true, error);
    if (error) {
      return std::unexpected(ServerError("cannot set up the HTTP server at " + where,
                                         IoError::from_errno(error.value())));
    }
    return Server(std::move(impl));
  } catch (const std::exception& e) {
    return std::unexpected(ServerError("cannot set up the HTTP server at " + where,
                                       IoError::custom("Other", e.what())));
  }
}

SocketAddrV4 Server::local_address() const {
  return impl_->address;
}

std::expected<void, ServerError> Server::run() {
  {
    const std::lock_guard lock(impl_->supervision.mutex);
    if (impl_->stopping) {
      return {};
    }
  }
  std::thread supervisor;
  try {
    impl_->accept();
    supervisor = std::thread([impl = impl_.get()] { impl->supervise(); });
  } catch (const std::system_error& e) {
    return std::unexpected(ServerError("cannot start the supervisor thread of the HTTP server at " +
                                           impl_->address.to_string(),
                                       IoError::from_errno(e.code().value())));
  }
  supervisor.join();
  return {};
}

void Server::stop() {
  {
    const std::lock_guard lock(impl_->supervision.mutex);
    impl_->stopping = true;
  }
  impl_->supervision.wake.notify_all();
}

} // namespace platform::http
