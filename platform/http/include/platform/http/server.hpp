#pragma once
// The HTTP/1.1 server: a listening socket bound to one address, one event
// loop that waits on every connection at once (at most a bound of them),
// worker threads that all run it (a connection occupies a worker only while
// its request is being answered), a supervisor thread that keeps the pool at
// its size, and handlers mounted on path-segment prefixes (see
// http_routing.hpp for how a path is read and matched).
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/net/socket_addr.hpp"

namespace platform::http {

struct Request {
  std::string method;
  // The path segments left after the route's own were taken off the front.
  std::vector<std::string> path;
  std::optional<std::string> query;
};

struct Response {
  unsigned status = 200;
  // Sent as "text/plain" when absent.
  std::optional<std::string> content_type;
  std::string body;
};

// Called from several worker threads at once. A failure (or a thrown
// std::exception) is answered with status 500 and an empty body, and the
// connection is closed. Anything else thrown ends the worker, which the
// supervisor replaces.
class Handler {
public:
  virtual ~Handler() = default;
  virtual std::expected<Response, ErrorBox> handle(const Request& request) const = 0;
};

struct Route {
  std::string path; // "/" or "/a/b"
  std::shared_ptr<const Handler> handler;
};

// The name of each worker thread, as the system shows it (/proc/<pid>/task/<tid>/comm).
inline constexpr const char* kWorkerThreadName = "http worker";

struct Settings {
  std::size_t workers = 8;
  std::chrono::milliseconds keep_alive_idle{5000}; // a kept-alive connection's wait for a request
  std::chrono::milliseconds read_timeout{30000};   // reading one request
  std::chrono::milliseconds write_timeout{1000};   // each write of a response
  int backlog = 128;
  // Connections held at once. At the bound room is made for the next: an
  // idle connection (nothing of a request received, or kept alive after an
  // answer) is closed at once, the one idle longest first; one whose request
  // has begun once it has waited `wait_for_rest` for the rest; one being
  // answered never. While none can give way, the next waits.
  std::size_t max_connections = 1024;
  std::chrono::milliseconds wait_for_rest{100};

  // The settings above with 8 workers per online processor, and a bound on
  // connections drawn from the process's limit of open descriptors: half of
  // what is left once `reserved_descriptors` are kept for the rest of the
  // program, but at least 16 and at most 4096.
  static Settings standard(std::size_t reserved_descriptors);
};

// The server could not start: what failed, where, and the system's error.
class ServerError : public ErrorObject {
public:
  ServerError(std::string action, IoError cause)
      : action_(std::move(action)), cause_(std::move(cause)) {}

  std::string description() const override { return action_; }
  const ErrorObject* cause() const override { return &cause_; }
  std::string display() const override { return action_ + ": " + cause_.display(); }
  std::string debug() const override;

private:
  std::string action_;
  IoError cause_;
};

class Server {
public:
  // Opens the listening socket, bound to exactly `address`, with address reuse
  // on and the settings' backlog. Routes match as RouteTable describes.
  static std::expected<Server, ServerError> bind(SocketAddrV4 address, std::vector<Route> routes,
                                                 Settings settings);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  // The address actually bound (tells the port when port 0 was asked for).
  SocketAddrV4 local_address() const;

  // Starts the supervisor thread, which starts the workers, and waits for it:
  // returns only after stop(), or with an error when the supervisor cannot
  // be started. Call once.
  std::expected<void, ServerError> run();

  // Makes run() return: the workers stop and no connection is served any more;
  // the connections still open are closed when the server is destroyed.
  // Safe from any thread, also before run().
  void stop();

private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace platform::http
