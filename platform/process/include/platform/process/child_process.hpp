#pragma once
// Running a program as a child process: standard input from the null device,
// standard output and standard error captured, waited for until it exits.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform {

struct ChildOutcome {
  int exit_status; // the exit code, or 128 + the signal that ended it
};

// Takes each piece of the child's standard output and standard error as it
// comes; the piece is valid during the call only.
using ChildOutput = std::function<void(std::string_view piece)>;

// Starts `program` (looked up on PATH) with `args` and the process's own
// environment, drains both captured streams to their end and waits for it.
// What the child writes goes to `output` piece by piece, or is thrown away
// when there is none, so it never piles up here whatever its amount.
// Fails only when the child cannot be started.
std::expected<ChildOutcome, IoError> run_child(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ChildOutput& output = {});

} // namespace platform
