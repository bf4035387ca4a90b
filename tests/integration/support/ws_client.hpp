#pragma once
// The whole-program tests talk WebSocket with the client of the test support code.
#include "harness_error.hpp"
#include "test_support/ws_client.hpp"

namespace integration {
using std::chrono::milliseconds;
using test_support::WsClient;
} // namespace integration
