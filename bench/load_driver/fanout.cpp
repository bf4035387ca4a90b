#include "fanout.hpp"

#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "crowd.hpp"
#include "set_chan.hpp"

namespace load_driver {

namespace asio = boost::asio;

namespace {

// The record's keys are sorted, so an empty command queue opens it.
constexpr std::string_view empty_queue = R"("callback_args":[{"cmd_queue":[],)";

// The round in progress: its mark, when it was sent, who has seen it, and
// whether the command has left the queue again.
struct Round {
  std::string mark;
  std::int64_t sent_ns = 0;
  std::vector<std::int64_t> seen_ns; // 0 until that browser has the change
  std::size_t seen = 0;
  bool drained = false;

  void start(std::size_t browsers, std::uint16_t intensity) {
    mark = channel_one_mark(intensity);
    seen_ns.assign(browsers, 0);
    seen = 0;
    drained = false;
  }
  void on_message(std::size_t browser, std::string_view message, std::int64_t arrived) {
    if (mark.empty() || message.find(mark) == std::string_view::npos) {
      return;
    }
    if (browser == 0 && message.find(empty_queue) != std::string_view::npos) {
      drained = true;
    }
    if (seen_ns[browser] == 0) {
      seen_ns[browser] = arrived;
      ++seen;
    }
  }
};

} // namespace

asio::awaitable<int> run_fanout(FanoutOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  Round round;
  Crowd crowd(executor, options.browsers,
              [&round](std::size_t browser, std::string_view message, std::int64_t arrived) {
                round.on_message(browser, message, arrived);
              });
  if (!co_await crowd.open(options.endpoint, deadline)) {
    std::cerr << "load_driver: not every browser got the record: " << crowd.failure() << "\n";
    co_return 1;
  }

  nlohmann::json first_us = nlohmann::json::array();
  nlohmann::json every_us = nlohmann::json::array();
  asio::steady_timer pause(executor);
  const std::size_t total = options.warmup_rounds + options.rounds;
  for (std::size_t index = 0; index < total; ++index) {
    // Marks that the record cannot hold before the round: never 1 (the start
    // value) and never the previous round's.
    const auto intensity = static_cast<std::uint16_t>(20000 + index % 40000);
    round.start(crowd.size(), intensity);
    round.sent_ns = now_ns();
    co_await crowd[0].send(set_chan_message(intensity));
    if (!co_await crowd.until([&] { return round.seen == crowd.size(); }, deadline)) {
      std::cerr << "load_driver: round " << index << " not seen by every browser in time ("
                << round.seen << " of " << crowd.size() << ") " << crowd.failure() << "\n";
      co_return 1;
    }
    if (index >= options.warmup_rounds) {
      std::int64_t first = std::numeric_limits<std::int64_t>::max();
      std::int64_t last = 0;
      for (const std::int64_t seen : round.seen_ns) {
        first = std::min(first, seen);
        last = std::max(last, seen);
      }
      first_us.push_back(static_cast<double>(first - round.sent_ns) / 1000.0);
      every_us.push_back(static_cast<double>(last - round.sent_ns) / 1000.0);
    }
    // The next round starts with an empty queue, so that every round pushes
    // a record of the same size.
    if (!co_await crowd.until([&] { return round.drained; }, deadline)) {
      std::cerr << "load_driver: the command of round " << index << " stayed queued\n";
      co_return 1;
    }
    pause.expires_after(options.gap);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_await crowd.close_all();
  std::cout << nlohmann::json{{"browsers", options.browsers},
                              {"rounds", options.rounds},
                              {"first_us", first_us},
                              {"every_us", every_us}}
                   .dump()
            << std::endl;
  co_return 0;
}

} // namespace load_driver
