#pragma once
// Decimal texts of finite 64-bit floats built from their shortest round-trip
// digits: the plain form (always with a decimal point) and the exponent form.
#include <string>

namespace platform::float_text {

// The shortest digits that read back to the value: value = ±0.d1d2... scaled so
// that the first digit stands at 10^exponent.
struct Digits {
  char digits[24];
  int count;
  int exponent;
  bool negative;
};

// `value` must be finite.
Digits shortest(double value);

// "12.0", "0.5", "0.0000001", "-0.0": every digit written out, ".0" when integral.
void append_plain(std::string& out, const Digits& d);

// "1e21", "1.5e-7": a point after the first digit when there are more.
void append_exponent(std::string& out, const Digits& d);

} // namespace platform::float_text
