/*
 * Formats a HarnessError for debug output as a struct with its message quoted.
 */
#include "harness_error.hpp"

#include "platform/debug_text.hpp"

namespace integration {

std::string HarnessError::debug() const {
  return platform::debug_struct("HarnessError", {{"message", platform::debug_quote(message_)}});
}

} // namespace integration
