/*
 * Maps Boost error codes to WsError and sends errors to the log or, with no logger at error level,
 * to standard output.
 */
#include "reporting.hpp"

#include <cstdio>
#include <string>

#include "platform/log/log.hpp"
#include "platform/ws/server.hpp"

namespace platform::ws {

WsError error_from_code(std::string_view action, const boost::system::error_code& code) {
  // Codes of the system category are OS error numbers, so they become an Io error that keeps that
  // number.
  if (code.category() == boost::system::system_category()) {
    return WsError::io(std::string(action), IoError::from_errno(code.value()));
  }
  return WsError::protocol(std::string(action) + ": " + code.message());
}

void report_error(const WsError& error) {
  if (error.is_connection_reset()) {
    return;
  }
  if (log::enabled(log::Level::Error, kLogTarget)) {
    log::error(kLogTarget, error.debug());
    return;
  }
  // Without a logger the short display text is printed and flushed at once.
  const std::string text =
      "Encountered an error: " + error.display() + "\nEnable a logger to see more information.\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

} // namespace platform::ws
