#pragma once
// The harness reports its failures with the error type of the test support code.
#include "test_support/harness_error.hpp"

namespace integration {
using test_support::HarnessError;
} // namespace integration
