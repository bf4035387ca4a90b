// The load driver: browsers and HTTP clients against the running program,
// all on one event loop in one thread, every run bounded in time.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fanout.hpp"
#include "fetch.hpp"
#include "hold.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Every mode runs against the local machine; only the port is chosen.
tcp::endpoint loopback(unsigned short port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// Runs one mode coroutine to completion on a fresh loop and returns its result; an exception is
// printed and gives 1. Stopping the loop in the completion handler ends run() even while detached
// coroutines, such as browser reads or the stdin reader, are still waiting.
template <typename Options>
int run_on_loop(asio::awaitable<int> (*mode)(Options), Options options) {
  asio::io_context loop;
  int status = 1;
  asio::co_spawn(loop, mode(std::move(options)), [&](std::exception_ptr failure, int result) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        std::cerr << "load_driver: " << error.what() << "\n";
      }
    } else {
      status = result;
    }
    loop.stop();
  });
  loop.run();
  // Stays 1 if the coroutine threw.
  return status;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load driver for vemo_led_host: WebSocket browsers and HTTP clients on 127.0.0.1"};
  // Exactly one subcommand runs, so the port shared by all three holds only that subcommand's
  // value.
  app.require_subcommand(1);

  unsigned short port = 0;
  load_driver::FanoutOptions fanout;
  // Durations are read as plain counts, seeded from the option defaults, and turned back into
  // durations after parsing.
  auto fanout_timeout_s = static_cast<unsigned>(fanout.timeout.count());
  auto gap_ms = static_cast<unsigned>(fanout.gap.count());
  auto* fanout_cmd = app.add_subcommand("fanout", "push fan-out rounds; prints the latencies");
  fanout_cmd->add_option("--ws-port", port, "the program's WebSocket port")->required();
  fanout_cmd->add_option("--browsers", fanout.browsers, "browsers connected at once");
  fanout_cmd->add_option("--rounds", fanout.rounds, "measured rounds");
  fanout_cmd->add_option("--warmup", fanout.warmup_rounds, "rounds run first, not reported");
  fanout_cmd->add_option("--gap-ms", gap_ms, "pause between rounds");
  fanout_cmd->add_option("--timeout", fanout_timeout_s, "seconds the whole run may take");

  load_driver::HoldOptions hold;
  auto hold_longest_s = static_cast<unsigned>(hold.longest.count());
  auto* hold_cmd =
      app.add_subcommand("hold", "keep browsers open; commands on standard input (send N, quit)");
  hold_cmd->add_option("--ws-port", port, "the program's WebSocket port")->required();
  hold_cmd->add_option("--browsers", hold.browsers, "browsers connected at once");
  hold_cmd->add_flag("--print-messages", hold.print_messages, "print every message of browser 0");
  hold_cmd->add_option("--longest", hold_longest_s, "seconds after which the driver ends anyway");

  load_driver::FetchOptions fetch;
  std::vector<std::string> pairs;
  auto* fetch_cmd =
      app.add_subcommand("fetch", "GET paths over one connection and compare with files");
  fetch_cmd->add_option("--http-port", port, "the HTTP port")->required();
  fetch_cmd->add_option("targets", pairs, "PATH=FILE pairs")->required();

  // On a parse error or a help request this returns from main with the parser's status.
  CLI11_PARSE(app, argc, argv);

  if (fanout_cmd->parsed()) {
    fanout.endpoint = loopback(port);
    fanout.gap = std::chrono::milliseconds(gap_ms);
    fanout.timeout = std::chrono::seconds(fanout_timeout_s);
    return run_on_loop(&load_driver::run_fanout, std::move(fanout));
  }
  if (hold_cmd->parsed()) {
    hold.endpoint = loopback(port);
    // ready_timeout keeps its default; no option sets it.
    hold.longest = std::chrono::seconds(hold_longest_s);
    return run_on_loop(&load_driver::run_hold, std::move(hold));
  }
  // Exactly one subcommand was parsed, so reaching here means fetch.
  fetch.endpoint = loopback(port);
  for (const std::string& pair : pairs) {
    const auto equals = pair.find('=');
    if (equals == std::string::npos) {
      std::cerr << "load_driver: a target is PATH=FILE, not " << pair << "\n";
      return 1;
    }
    // Split at the first '=': "/a=b=c" gives path "/a" and file "b=c", so a path cannot hold '='
    // but a file can.
    fetch.targets.push_back({pair.substr(0, equals), pair.substr(equals + 1)});
  }
  return run_on_loop(&load_driver::run_fetch, std::move(fetch));
}
