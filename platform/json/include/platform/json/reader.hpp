#pragma once
// A strict pull reader over JSON text (UTF-8). The caller walks the value
// token by token; every refusal is a ReadError carrying the line and column at
// which reading stopped. Arrays and objects nest at most 127 levels deep, the
// count shared by everything read through one reader.
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/json/error.hpp"

namespace platform::json {

// A number as written: a non-negative integer, a negative integer, or a float
// (anything with a fraction or an exponent, integers beyond 64 bits, and -0).
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string found_number(const Number& number);

// What kind of value starts at the reader's position.
enum class ValueKind { Null, Bool, Number, String, Array, Object };

template <typename T> using Result = std::expected<T, ReadError>;

class Reader {
public:
  static constexpr int max_depth = 127;

  // The text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips JSON whitespace (blank, tab, line feed, carriage return) and returns
  // the next byte without consuming it; nothing at the end of the text.
  std::optional<char> peek();

  // Skips whitespace and tells which value starts there. Refuses the end of the
  // text and any byte that cannot start a value.
  Result<ValueKind> peek_kind();

  // Scalars. Each skips whitespace first; a value of another kind is refused
  // with "invalid type: ..." naming what was found ("unit", "a boolean",
  // "a number", "a string" expected).
  Result<void> read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  // The unescaped text, valid until the next call on this reader.
  Result<std::string_view> read_string();

  // Arrays: begin_array(), then while next_element() yields true read one
  // value, then end_array(). next_element() leaves the closing "]" for
  // end_array(), which also refuses anything but "]" at that point (a further
  // element is "trailing characters").
  Result<void> begin_array();
  Result<bool> next_element();
  Result<void> end_array();

  // Objects: begin_object(), then while next_key() yields a key, read_colon()
  // and one value, then end_object(). The key is valid until the next call.
  Result<void> begin_object();
  Result<std::optional<std::string_view>> next_key();
  Result<void> read_colon();
  Result<void> end_object();

  // Reads and discards one value of any kind, checking its syntax and depth.
  Result<void> skip_value();

  // Only whitespace may follow the value: anything else is "trailing characters".
  Result<void> finish();

  // Where reading stopped: after the last byte consumed.
  Position position() const { return position_at(index_); }
  // A refusal positioned after the last byte consumed.
  ReadError error_here(std::string message) const;
  // A refusal positioned at the next byte (the one the reader is looking at).
  ReadError error_at_next(std::string message) const;

  // "invalid type: <found>, expected <expected>" for the value starting here.
  // A scalar is consumed to describe it (and a syntax fault in it is returned
  // instead); an array or object is described without being entered.
  ReadError invalid_type(std::string_view expected);

private:
  Position position_at(std::size_t index) const;
  Result<void> enter(); // one level deeper, refused past max_depth
  Result<void> read_literal(std::string_view rest);
  Result<Number> scan_number(bool convert);
  Result<std::string_view> scan_string(bool keep);
  Result<void> read_escape(bool keep);
  Result<char32_t> read_hex4();
  Result<void> skip_nested();

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
  // Per open level: no element or member read yet (so no comma expected).
  std::bitset<max_depth + 1> first_;
  std::string scratch_;
};

// Reads one whole text with `read`; then only whitespace may follow.
template <typename F>
auto read_text(std::string_view text, F&& read) -> decltype(read(std::declval<Reader&>())) {
  Reader reader(text);
  auto result = std::forward<F>(read)(reader);
  if (result) {
    if (auto end = reader.finish(); !end) {
      return std::unexpected(std::move(end.error()));
    }
  }
  return result;
}

} // namespace platform::json
