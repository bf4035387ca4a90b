#pragma once
#include <string_view>

namespace kiv_backend {

// The target of every log line of this library.
inline constexpr std::string_view kLogTarget = "kiv_backend";

} // namespace kiv_backend
