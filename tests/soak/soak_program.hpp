#pragma once
// The program under load: started with the fake device on loopback ports,
// with the command the load sends and helpers to look at its resources in /proc.
#include <cstddef>
#include <expected>
#include <string>
#include <thread>

#include "host_under_test.hpp"
#include "pushes.hpp"
#include "ws_client.hpp"

namespace soak {

using namespace integration;

// True when VEMO_SOAK_LONG asks for the long form.
bool long_form();
// `short_count` in the short form, `long_count` in the long one.
std::size_t scaled(std::size_t short_count, std::size_t long_count);

// How many HTTP connections the program holds at once under a descriptor
// limit of `limit`, as its documentation gives it: it keeps 128 descriptors
// for the rest of its work and gives the HTTP server half of the others, at
// least 16 and at most 4096.
constexpr std::size_t http_bound(unsigned limit) {
  const std::size_t half = limit > 128 ? (limit - 128) / 2 : 0;
  return half < 16 ? 16 : half > 4096 ? 4096 : half;
}

// The program serving with the fake device, its page answered once and the
// program at rest (see wait_until_at_rest), so that later counts compare alike.
struct RunningProgram : HostUnderTest {
  static std::expected<RunningProgram, HarnessError> start(HostOptions options = {});
};

// The set_chan command for channel 1 with `intensity`.
std::string set_chan(int intensity);

// Open file descriptors and threads of a running process.
std::size_t open_fds(pid_t pid);
// What each open descriptor refers to, one per line, for failure messages.
std::string fd_targets(pid_t pid);
std::size_t thread_count(pid_t pid);

// Waits until the program at `pid` runs every HTTP worker (its threads of
// that name) and holds no connection any more: each TCP socket it has open is
// a listener.
std::expected<void, HarnessError> wait_until_at_rest(pid_t pid, milliseconds timeout);
// Resident memory in KiB.
std::size_t resident_kib(pid_t pid);

// Waits, at most `timeout`, until the program at `pid` holds `places` more
// descriptors than the `resting` ones it held at rest, as when every HTTP
// place is taken.
bool every_place_taken(pid_t pid, std::size_t resting, std::size_t places, milliseconds timeout);

// Polls `count` until it gives `expected` or the time-out; returns the last value seen.
template <typename Count>
std::size_t settle_to(std::size_t expected, Count count, milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::size_t seen = count();
  while (seen != expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(50));
    seen = count();
  }
  return seen;
}

} // namespace soak
