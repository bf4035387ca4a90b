/*
 * Decodes, validates and encodes UTF-8. decode_utf8 reads one code point at i, which must be below
 * text.size() because the lead byte is read unchecked, and it advances i only on success.
 * first_invalid_utf8 drives decode_utf8 across a text and returns the offset of the first sequence
 * it refuses. append_utf8 writes a code point in the shortest form.
 */
#include "platform/text/utf8.hpp"

namespace platform {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  // Leads 0x80 to 0xC1 fall to the refusal below. 0x80 to 0xBF are continuation bytes, 0xC0 and
  // 0xC1 could only start overlong two-byte forms, and 0xF5 and above would exceed U+10FFFF.
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails before any byte past the end is read, and i
  // stays at the lead.
  if (i + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) {
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Two-byte overlongs are already excluded by the lead range. For example, E0 80 AF decodes to
  // 0x2F, which is below 0x800, so it is refused.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  // For example, F4 90 80 80 decodes to 0x110000, which is above the limit and is refused.
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return cp;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Plain ASCII runs are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // On failure i still points at the bad lead, so that offset is returned; for example,
    // "ok\xe2\x82" gives 2.
    if (!decode_utf8(text, i)) {
      return i;
    }
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  // The lead byte carries the top bits. For example, 0x20AC gives 0xE0|0x2 = E2, then 0x82, then
  // 0xAC.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

} // namespace platform
