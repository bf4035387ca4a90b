#include "kiv_backend/command_dispatch.hpp"

#include <memory>
#include <string>

#include "kiv_backend/error.hpp"
#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "platform/text/clipped_text.hpp"

namespace kiv_backend {

// What a browser sent is quoted only in part: a message may hold 64 KiB, and
// one client sending such messages must not make the log grow that fast. A
// reader's refusal already quotes the browser's value cut; the name of a
// command with no callback is cut here.

void log_unreadable_command(const platform::json::ReadError& error) {
  platform::log::error(kLogTarget, "failed to parse command message: " + error.display());
}

void log_no_callback(std::string_view name) {
  platform::log::error(kLogTarget, "no callback named " + platform::clipped(name));
}

void log_callback_failed() {
  platform::log::error(kLogTarget, "callback failed");
}

void log_callback_threw(std::string_view what) {
  platform::log::error(kLogTarget, "callback failed: " + std::string(what));
}

platform::ws::WsError poisoned_store_error() {
  return platform::ws::WsError::custom(std::make_unique<CustomError>("poison error"),
                                       "poison error");
}

} // namespace kiv_backend
