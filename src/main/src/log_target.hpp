#pragma once
#include <string_view>

namespace vemo_host_server {

// The target of every log line of the host program.
inline constexpr std::string_view kLogTarget = "vemo_host_server";

} // namespace vemo_host_server
