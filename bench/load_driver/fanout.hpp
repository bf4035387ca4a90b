#pragma once
// Push fan-out: one browser of many sends set_chan; the round lasts until
// every browser has received a record holding the change. The next round
// waits until the command has left the queue (the device has taken it), so
// every round pushes a record of the same size.
#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace load_driver {

struct FanoutOptions {
  boost::asio::ip::tcp::endpoint endpoint;
  std::size_t browsers = 1;
  std::size_t rounds = 100;
  std::size_t warmup_rounds = 5;     // run first, not reported
  std::chrono::milliseconds gap{20}; // pause between rounds
  std::chrono::seconds timeout{120}; // for the whole run
};

// Prints one JSON object: per round the microseconds until the first and
// until the last browser had the change. The exit status of the program.
boost::asio::awaitable<int> run_fanout(FanoutOptions options);

} // namespace load_driver
