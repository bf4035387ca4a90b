#pragma once
// The whole-program tests start the program and the fake device with the
// child-process runner of the test support code.
#include "harness_error.hpp"
#include "test_support/child_process.hpp"

namespace integration {
using std::chrono::milliseconds;
using test_support::ChildProcess;
using test_support::EnvChanges;
using test_support::exited_with;
using test_support::ExitStatus;
using test_support::SpawnOptions;
using test_support::StderrMode;
using test_support::StdinMode;
using test_support::Stream;
} // namespace integration
