/*
 * Gives HarnessError its debug form: a struct named HarnessError with the message quoted.
 */
#include "test_support/harness_error.hpp"

#include "platform/text/debug_text.hpp"

namespace test_support {

std::string HarnessError::debug() const {
  return platform::debug_struct("HarnessError", {{"message", platform::debug_quote(message_)}});
}

} // namespace test_support
