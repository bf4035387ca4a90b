/*
 * Splits a double into a sign, its decimal digits and a base-10 exponent, all taken from
 * std::to_chars's shortest scientific form. append_plain then writes that as a plain decimal, and
 * append_exponent writes it as digits with an e exponent. Digits holds the digits with no point,
 * so the value is d1.d2d3... times 10 to the exponent. NaN and infinity are not handled here;
 * found_float filters them out before calling shortest.
 */
#include "platform/text/float_text.hpp"

#include <charconv>
#include <cmath>

namespace platform::float_text {

Digits shortest(double value) {
  Digits d{};
  d.negative = std::signbit(value);
  // Scientific form without a precision gives the shortest round-trip digits:
  // "1.5e-07", "1e+21".
  char text[40];
  const auto written =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
  const char* p = text;
  // Copies the mantissa digits and drops the point, stopping at the 'e'.
  for (; p != written.ptr && *p != 'e'; ++p) {
    if (*p != '.') {
      d.digits[d.count++] = *p;
    }
  }
  // Skip 'e', then read the signed exponent.
  ++p;
  const bool negative_exponent = *p == '-';
  ++p;
  int exponent = 0;
  // The sign is skipped by hand just above, because from_chars does not accept a leading '+'.
  std::from_chars(p, written.ptr, exponent);
  d.exponent = negative_exponent ? -exponent : exponent;
  return d;
}

void append_plain(std::string& out, const Digits& d) {
  if (d.negative) {
    out.push_back('-');
  }
  // For example, 1.5e-07 has digits 15 and exponent -7, which gives "0.", six zeros and "15":
  // 0.00000015.
  if (d.exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (d.exponent + 1 >= d.count) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(d.exponent + 1 - d.count), '0');
    out.append(".0");
  } else {
    // For example, 12.5 has digits 125 and exponent 1, so whole is 2 and the output is 12.5.
    const auto whole = static_cast<std::size_t>(d.exponent + 1);
    out.append(d.digits, whole);
    out.push_back('.');
    out.append(d.digits + whole, static_cast<std::size_t>(d.count) - whole);
  }
}

void append_exponent(std::string& out, const Digits& d) {
  if (d.negative) {
    out.push_back('-');
  }
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count) - 1);
  }
  out.push_back('e');
  char exponent[8];
  // The exponent is written with no plus sign and no padding, as in 1.5e-7.
  const auto written = std::to_chars(exponent, exponent + sizeof exponent, d.exponent);
  out.append(exponent, written.ptr);
}

} // namespace platform::float_text
