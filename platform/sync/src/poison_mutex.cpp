/*
 * Gives the texts of a PoisonError: display repeats description, and debug shows no fields.
 */
#include "platform/sync/poison_mutex.hpp"

namespace platform {

std::string PoisonError::description() const {
  return "poisoned lock: another holder failed while holding it";
}

std::string PoisonError::display() const {
  return description();
}

std::string PoisonError::debug() const {
  return "PoisonError { .. }";
}

} // namespace platform
