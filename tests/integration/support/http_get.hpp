#pragma once
// One HTTP GET on loopback for the whole-program tests, waiting first for the
// server to listen; every wait is bounded.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "harness_error.hpp"
#include "test_support/http_client.hpp"

namespace integration {

using test_support::HttpReply;

std::expected<HttpReply, HarnessError>
http_get(std::uint16_t port, std::string_view target,
         std::chrono::seconds timeout = std::chrono::seconds(10));

} // namespace integration
