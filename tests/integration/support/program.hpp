#pragma once
// The program under test, the built vemo_led_host, started as a child process.
// Its logging and backtrace variables are removed from the inherited
// environment, so each test states the ones it wants.
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace integration {

// What a finished run left behind.
struct Finished {
  ExitStatus status;
  std::string out;
  std::string err;
};

struct Program {
  // The path of the built binary.
  static const std::string& path();

  // `descriptor_limit`, when given, is the program's soft and hard limit of
  // open descriptors.
  static std::expected<ChildProcess, HarnessError>
  start(std::vector<std::string> args, EnvChanges env = {},
        StderrMode stderr_mode = StderrMode::captured,
        std::optional<unsigned> descriptor_limit = std::nullopt);

  // Starts the program and waits at most `timeout` for it to end.
  static std::expected<Finished, HarnessError> run(std::vector<std::string> args,
                                                   EnvChanges env = {},
                                                   StderrMode stderr_mode = StderrMode::captured,
                                                   milliseconds timeout = milliseconds(10000));
};

} // namespace integration
