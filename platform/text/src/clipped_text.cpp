#include "platform/text/clipped_text.hpp"

namespace platform {

std::string clipped(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return std::string(text);
  }
  std::size_t end = max_bytes;
  // Back to the start of the sequence the cut would fall into; a sequence is
  // at most four bytes long, so bytes that are no UTF-8 stop this soon.
  while (end > 0 && max_bytes - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return std::string(text.substr(0, end)) + "... [cut: " + std::to_string(text.size()) +
         " bytes in all]";
}

} // namespace platform
