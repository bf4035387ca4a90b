#pragma once
// Running a program as a child process: standard input from the null device,
// standard output and standard error captured, waited for until it exits.
#include <expected>
#include <string>
#include <vector>

#include "platform/error/error.hpp"

namespace platform {

struct ChildOutcome {
  int exit_status;    // the exit code, or 128 + the signal that ended it
  std::string output; // standard output and standard error, as they came
};

// Starts `program` (looked up on PATH) with `args` and the process's own
// environment, drains both captured streams to their end and waits for it.
// Fails only when the child cannot be started.
std::expected<ChildOutcome, IoError> run_child(const std::string& program,
                                               const std::vector<std::string>& args);

} // namespace platform
