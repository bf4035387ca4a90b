/*
 * Writes one error line when a listener fails to announce a change, with the error's debug form
 * after a fixed prefix.
 */
#include "kiv_backend/connection.hpp"

#include "log_target.hpp"
#include "platform/log/log.hpp"

namespace kiv_backend {

void log_notifier_failure(const Error& error) {
  platform::log::error(kLogTarget, "error in WsHandlerTrackedNotifier::on_changed() callback: " +
                                       error.debug());
}

} // namespace kiv_backend
