/*
 * Formats a MyError for debugging as a struct named MyError holding its quoted descr_.
 */
#include "device_types/my_error.hpp"

#include "platform/text/debug_text.hpp"

namespace device_types {

std::string MyError::debug() const {
  return platform::debug_struct("MyError", {{"descr", platform::debug_quote(descr_)}});
}

} // namespace device_types
