/*
 * Writes compact JSON with no whitespace, appending to a string the caller owns. Writer keeps one
 * flag, after_value_, to place commas. Every value and every opening writes a comma first if a
 * value has just been finished. Openings and keys clear the flag, so the first element, or a value
 * written after a key, gets no comma. Callers must pair keys, values and begin/end calls
 * themselves, since nothing checks the nesting. value() walks an nlohmann::json tree through the
 * same calls.
 */
#include "platform/json/writer.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/text/float_text.hpp"

namespace platform::json {

namespace {

// The escape for a byte, or nothing when it is written as it is.
std::string_view escape_for(unsigned char c) {
  static constexpr std::string_view hex = "0123456789abcdef";
  static const auto table = [] {
    struct Table {
      char text[32][7];
    } t{};
    for (int c = 0; c < 32; ++c) {
      char* e = t.text[c];
      e[0] = '\\';
      e[1] = 'u';
      e[2] = '0';
      e[3] = '0';
      e[4] = hex[static_cast<std::size_t>(c >> 4)];
      e[5] = hex[static_cast<std::size_t>(c & 15)];
    }
    return t;
  }();
  switch (c) {
  case '"':
    return "\\\"";
  case '\\':
    return "\\\\";
  case '\b':
    return "\\b";
  case '\t':
    return "\\t";
  case '\n':
    return "\\n";
  case '\f':
    return "\\f";
  case '\r':
    return "\\r";
  default:
    if (c < 0x20) {
      return std::string_view(table.text[c], 6);
    }
    return {};
  }
}

template <typename Integer> void append_integer(std::string& out, Integer value) {
  // 24 bytes holds any 64-bit integer: at most 20 digits unsigned, or a sign plus 19 digits
  // signed.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

} // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Other bytes, including every byte of 0x80 and above, are left unchanged and copied in runs.
    // Example: a"b appends a, then \", then b.
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text, run_start, i - run_start);
    out.append(escape_for(c));
    run_start = i + 1;
  }
  out.append(text, run_start, text.size() - run_start);
  out.push_back('"');
}

void append_float(std::string& out, double value) {
  // NaN and infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  const float_text::Digits digits = float_text::shortest(value);
  // Zero has the exponent 0 and so takes the plain form.
  if (value == 0 || (digits.exponent >= -6 && digits.exponent < 21)) {
    float_text::append_plain(out, digits);
  } else {
    float_text::append_exponent(out, digits);
  }
}

void Writer::separate() {
  if (after_value_) {
    out_.push_back(',');
  }
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  after_value_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  after_value_ = true;
}

// Clearing the flag keeps a comma from appearing between the colon and the value.
void Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  after_value_ = false;
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  after_value_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  after_value_ = true;
}

void Writer::string(std::string_view text) {
  separate();
  append_string(out_, text);
  after_value_ = true;
}

void Writer::unsigned_integer(std::uint64_t value) {
  separate();
  append_integer(out_, value);
  after_value_ = true;
}

void Writer::signed_integer(std::int64_t value) {
  separate();
  append_integer(out_, value);
  after_value_ = true;
}

void Writer::floating(double value) {
  separate();
  append_float(out_, value);
  after_value_ = true;
}

void Writer::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  after_value_ = true;
}

void Writer::null() {
  separate();
  out_.append("null");
  after_value_ = true;
}

void Writer::value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
  case Type::object:
    begin_object();
    // nlohmann::json's default object_t is a std::map, so members are written in key order, not in
    // the order they were inserted.
    for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
      key(name);
      this->value(member);
    }
    end_object();
    return;
  case Type::array:
    begin_array();
    for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
      this->value(element);
    }
    end_array();
    return;
  case Type::string:
    string(value.get_ref<const std::string&>());
    return;
  case Type::boolean:
    boolean(value.get<bool>());
    return;
  case Type::number_unsigned:
    unsigned_integer(value.get<std::uint64_t>());
    return;
  case Type::number_integer:
    signed_integer(value.get<std::int64_t>());
    return;
  case Type::number_float:
    floating(value.get<double>());
    return;
  case Type::binary:
    // Raw bytes have no JSON form of their own: written as a list of numbers.
    begin_array();
    for (const std::uint8_t byte : value.get_binary()) {
      unsigned_integer(byte);
    }
    end_array();
    return;
  case Type::null:
  // Discarded values are written as null, like null itself.
  case Type::discarded:
    null();
    return;
  }
}

std::string to_text(const nlohmann::json& value) {
  std::string out;
  // The Writer appends to out; its flag starts fresh for each call.
  Writer(out).value(value);
  return out;
}

} // namespace platform::json
