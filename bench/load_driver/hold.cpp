/*
 * Opens a crowd, prints the ready line, then runs the standard-input command reader beside a wait
 * on the crowd's Wakeup. The reader stores its result in commands_status and notifies. The wait
 * also ends on the first browser failure or after options.longest. Every browser is closed before
 * the status is returned.
 */
#include "hold.hpp"

#include <unistd.h>

#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clock.hpp"
#include "crowd.hpp"
#include "set_chan.hpp"

namespace load_driver {

namespace asio = boost::asio;

namespace {

// Standard input, line by line, until its end.
asio::awaitable<int> follow_commands(Crowd& crowd) {
  // The descriptor is duplicated because stream_descriptor closes the one it owns when destroyed;
  // this leaves the process's own standard input open.
  asio::posix::stream_descriptor input(co_await asio::this_coro::executor, ::dup(STDIN_FILENO));
  std::string pending;
  for (;;) {
    auto [error, size] = co_await asio::async_read_until(input, asio::dynamic_buffer(pending), '\n',
                                                         asio::as_tuple(asio::use_awaitable));
    // Any read error, end of input included, ends with 0; a last line with no newline is not run.
    if (error) {
      co_return 0; // end of input
    }
    // size counts up to and including the newline; bytes read past it stay in pending for the next
    // line.
    const std::string line = pending.substr(0, size - 1);
    pending.erase(0, size);
    if (line == "quit") {
      co_return 0;
    }
    unsigned intensity = 0;
    if (line.starts_with("send ")) {
      const char* first = line.data() + 5;
      const char* last = line.data() + line.size();
      const auto [end, fault] = std::from_chars(first, last, intensity);
      // The whole rest must be a number no greater than 65535: "send 70000", "send -1" or "send
      // 5x" fall through as unknown commands and end with 1.
      if (fault == std::errc{} && end == last && intensity <= 65535) {
        // The time is taken before the write, so it marks when sending began.
        const std::int64_t sent = now_ns();
        co_await crowd[0].send(set_chan_message(static_cast<std::uint16_t>(intensity)));
        std::cout << R"({"sent":)" << intensity << R"(,"t_ns":)" << sent << "}" << std::endl;
        continue;
      }
    }
    std::cerr << "load_driver: unknown command: " << line << "\n";
    co_return 1;
  }
}

} // namespace

asio::awaitable<int> run_hold(HoldOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  const bool print = options.print_messages;
  Crowd crowd(executor, options.browsers,
              [print](std::size_t browser, std::string_view message, std::int64_t arrived) {
                if (print && browser == 0) {
                  std::cout << R"({"t_ns":)" << arrived << R"(,"message":)" << message << "}"
                            << std::endl;
                }
              });
  if (!co_await crowd.open(options.endpoint,
                           std::chrono::steady_clock::now() + options.ready_timeout)) {
    std::cerr << "load_driver: not every browser got the record: " << crowd.failure() << "\n";
    co_return 1;
  }
  std::cout << R"({"ready":)" << crowd.size() << "}" << std::endl;
  // The commands run beside the wait, which ends when they do, when a
  // browser loses its connection, or at the time limit.
  std::optional<int> commands_status;
  asio::co_spawn(
      executor,
      [&]() -> asio::awaitable<void> {
        commands_status = co_await follow_commands(crowd);
        crowd.notify();
      },
      asio::detached);
  const bool ended =
      co_await crowd.until([&] { return commands_status.has_value() || !crowd.failure().empty(); },
                           std::chrono::steady_clock::now() + options.longest);
  // Stays 1 on the time limit or a lost connection.
  int status = 1;
  if (!ended) {
    std::cerr << "load_driver: time limit reached\n";
  } else if (!crowd.failure().empty()) {
    std::cerr << "load_driver: a browser lost its connection: " << crowd.failure() << "\n";
  } else {
    status = *commands_status;
  }
  co_await crowd.close_all();
  co_return status;
}

} // namespace load_driver
