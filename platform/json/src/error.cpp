/*
 * Renders a ReadError for people as the message followed by its line and column, and for debugging
 * as a struct with the message quoted.
 */
#include "platform/json/error.hpp"

#include "platform/text/debug_text.hpp"

namespace platform::json {

std::string ReadError::display() const {
  return message_ + " at line " + std::to_string(position_.line) + " column " +
         std::to_string(position_.column);
}

std::string ReadError::debug() const {
  return debug_struct("ReadError", {{"message", debug_quote(message_)},
                                    {"line", std::to_string(position_.line)},
                                    {"column", std::to_string(position_.column)}});
}

} // namespace platform::json
