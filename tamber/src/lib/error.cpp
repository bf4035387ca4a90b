/*
 * Formats the framing error for debugging as a struct holding its quoted descr.
 */
#include "tamber/error.hpp"

#include "platform/text/debug_text.hpp"

namespace tamber {

std::string Error::debug() const {
  return platform::debug_struct("Error", {{"descr", platform::debug_quote(descr_)}});
}

} // namespace tamber
