/*
 * Builds the wording of refusals for a value that does not fit what was expected: the invalid_*,
 * unknown_variant_text, missing field and duplicate field texts. The found_* functions describe
 * the value that was met and fill the found argument. Names and numbers are set between
 * backquotes. A peer's string is clipped and then debug-quoted, and an unknown variant's name is
 * clipped, so only a bounded prefix of a long peer value appears.
 */
#include "platform/text/refusal_text.hpp"

#include <charconv>
#include <cmath>

#include "platform/text/clipped_text.hpp"
#include "platform/text/debug_text.hpp"
#include "platform/text/float_text.hpp"

namespace platform {

namespace {

std::string between_graves(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('`');
  out.append(text);
  out.push_back('`');
  return out;
}

template <typename Integer> std::string integer_text(Integer value) {
  // 24 characters hold any 64-bit integer: at most 20 digits plus a sign.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  // For example, 42 becomes integer `42`.
  return "integer " + between_graves(std::string_view(digits, written.ptr));
}

} // namespace

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_length_text(std::size_t count, std::string_view expected) {
  std::string out = "invalid length ";
  out.append(std::to_string(count)).append(", expected ").append(expected);
  return out;
}

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  // Only the peer's name is clipped; the expected names are written whole.
  std::string out = "unknown variant " + between_graves(clipped(name)) + ", ";
  if (names.empty()) {
    out.append("there are no variants");
    return out;
  }
  out.append("expected ");
  // Two names read as `a` or `b`. One name is written alone after "expected". Three or more names
  // get "one of" and commas.
  if (names.size() == 2) {
    out.append(between_graves(names[0])).append(" or ").append(between_graves(names[1]));
    return out;
  }
  if (names.size() > 2) {
    out.append("one of ");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out.append(", ");
    }
    out.append(between_graves(names[i]));
  }
  return out;
}

std::string missing_field_text(std::string_view name) {
  return "missing field " + between_graves(name);
}

std::string duplicate_field_text(std::string_view name) {
  return "duplicate field " + between_graves(name);
}

std::string found_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

std::string found_unsigned(std::uint64_t value) {
  return integer_text(value);
}

std::string found_signed(std::int64_t value) {
  return integer_text(value);
}

std::string found_float(double value) {
  std::string number;
  if (std::isnan(value)) {
    number = "NaN";
  } else if (std::isinf(value)) {
    number = value < 0 ? "-inf" : "inf";
  } else {
    float_text::append_plain(number, float_text::shortest(value));
  }
  // For example, 0.5 gives floating point `0.5`, and negative zero gives `-0.0`, because signbit
  // sets the sign.
  return "floating point " + between_graves(number);
}

std::string found_string(std::string_view text) {
  // Clipping comes before quoting, so the cut mark counts raw bytes, and escapes can make the
  // quoted text longer than the bound.
  return "string " + debug_quote(clipped(text));
}

} // namespace platform
