#pragma once
// Browsers kept open for a script: "ready" once all have the record, then
// commands from standard input, one per line:
//   send N   browser 0 sends set_chan for channel 1 with intensity N
//   quit     every browser closes and the driver ends (so does end of input)
// Output, one JSON object per line: {"ready":N}, {"sent":N,"t_ns":T} and,
// when asked, every message of browser 0 as {"t_ns":T,"message":...}.
#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace load_driver {

struct HoldOptions {
  boost::asio::ip::tcp::endpoint endpoint;
  std::size_t browsers = 1;
  bool print_messages = false;
  std::chrono::steady_clock::duration ready_timeout = std::chrono::seconds(30);
  std::chrono::seconds longest = std::chrono::minutes(15); // then it ends anyway
};

boost::asio::awaitable<int> run_hold(HoldOptions options);

} // namespace load_driver
