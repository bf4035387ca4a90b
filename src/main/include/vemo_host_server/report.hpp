#pragma once
// The report main writes when the program fails.
#include <string>

#include "platform/error/layered_error.hpp"

namespace vemo_host_server {

// "Error: " and the display text, one "Caused by: " line per cause, then the
// stack trace when one was captured.
std::string format_report(const platform::LayeredError& error);

} // namespace vemo_host_server
