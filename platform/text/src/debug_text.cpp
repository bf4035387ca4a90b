#include "platform/text/debug_text.hpp"

#include <array>

#include "platform/text/utf8.hpp"

namespace platform {
namespace {

// The next code point; an invalid sequence yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  if (const auto cp = decode_utf8(text, i)) {
    return *cp;
  }
  // Advancing by exactly one byte guarantees progress, so the caller's loop ends even on a run of
  // bad bytes, and the next byte is tried as a fresh lead.
  ++i;
  return 0xFFFD;
}

// Characters that are not printable: controls, format characters and
// separators other than the ordinary space, and unassigned non-characters.
bool is_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
    return false;
  }
  // The ranges are inclusive. From debug_quote the surrogate range is never reached, because
  // decode_utf8 refuses surrogates and a refusal becomes U+FFFD.
  constexpr std::array<std::pair<char32_t, char32_t>, 13> hidden{{
      {0x00A0, 0x00A0},
      {0x00AD, 0x00AD},
      {0x061C, 0x061C},
      {0x180E, 0x180E},
      {0x2000, 0x200F},
      {0x2028, 0x202F},
      {0x205F, 0x206F},
      {0x3000, 0x3000},
      {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},
      {0xE0000, 0xE0FFF},
      {0xF0000, 0x10FFFF},
      {0xD800, 0xDFFF},
  }};
  for (const auto& [low, high] : hidden) {
    if (cp >= low && cp <= high) {
      return false;
    }
  }
  // Only the low 16 bits matter here. For example, 0x1FFFE & 0xFFFE is 0xFFFE, so it is hidden,
  // while 0xFFFD & 0xFFFE is 0xFFFC, so U+FFFD stays printable.
  return (cp & 0xFFFE) != 0xFFFE; // U+xxFFFE and U+xxFFFF are non-characters
}

} // namespace

void append_code_point_escape(std::string& out, char32_t cp) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), digits[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  out += hex;
  out += '}';
}

std::string debug_quote(std::string_view text) {
  std::string out;
  // Enough room for a text that needs no escapes; any escape only makes the string grow past it.
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
    case U'\t':
      out += "\\t";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'"':
      out += "\\\"";
      break;
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    default:
      if (is_printable(cp)) {
        append_utf8(out, cp);
      } else {
        append_code_point_escape(out, cp);
      }
    }
  }
  out += '"';
  return out;
}

std::string debug_tuple(std::string_view name, std::initializer_list<std::string_view> elements) {
  std::string out(name);
  out += '(';
  bool first = true;
  for (const auto element : elements) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += element;
  }
  out += ')';
  return out;
}

std::string
debug_struct(std::string_view name,
             std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // The span views the initializer list's backing array, which lives until this call returns.
  return debug_struct(name, std::span(fields.begin(), fields.size()));
}

std::string debug_struct(std::string_view name,
                         std::span<const std::pair<std::string_view, std::string_view>> fields) {
  std::string out(name);
  // An empty field list gives "Name {}" rather than a pair of braces with two spaces inside.
  if (fields.size() == 0) {
    out += " {}";
    return out;
  }
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += field;
    out += ": ";
    out += value;
  }
  out += " }";
  return out;
}

std::string debug_option(const std::optional<std::string>& element_debug) {
  // The element's text is inserted as given, not quoted again; for example "3" gives Some(3).
  return element_debug ? debug_tuple("Some", {*element_debug}) : std::string("None");
}

std::string debug_bytes(const std::uint8_t* data, std::size_t size) {
  std::string out = "[";
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) {
      out += ", ";
    }
    // std::to_string takes the byte promoted to an integer, so each byte prints as a decimal
    // number, not as a character.
    out += std::to_string(data[i]);
  }
  out += ']';
  return out;
}

} // namespace platform
