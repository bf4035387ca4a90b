#pragma once
// A compact JSON writer appending to a string: objects and arrays written
// member by member, strings escaped, numbers in their shortest exact forms.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform::json {

// A JSON string: \" and \\ escaped, \b \t \n \f \r for those control
// characters, \u00xx (lower-case hex) for the others below U+0020; everything
// else, the solidus and non-ASCII text included, as it is.
void append_string(std::string& out, std::string_view text);

// A 64-bit float in the shortest digits that read back to it: plain notation
// with a decimal point from 1e-6 up to below 1e21 in magnitude ("12.0",
// "0.000001"), exponent notation outside ("1e21", "1.5e-7"); "0.0", "-0.0";
// NaN and the infinities as null.
void append_float(std::string& out, double value);

class Writer {
public:
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  // The next member's key and its colon; the member's value follows.
  void key(std::string_view name);

  void begin_array();
  void end_array();

  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void floating(double value);
  void boolean(bool value);
  void null();
  // A whole generic value, objects with their keys in the value's own order.
  void value(const nlohmann::json& value);

private:
  // A comma when a value already stands before this one in its container.
  void separate();

  std::string& out_;
  bool after_value_ = false;
};

// A generic value as compact text.
std::string to_text(const nlohmann::json& value);

} // namespace platform::json
