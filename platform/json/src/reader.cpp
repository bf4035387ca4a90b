/*
 * Implements the pull reader by moving one index through the borrowed text: each read first skips
 * whitespace through peek, consumes its token and leaves the index just after it. Nesting is
 * tracked by depth_ and one first_ bit per open level, which enter sets and next_element or
 * next_key clear, so the comma rules hold only when callers keep the begin, next, end order.
 * Positions are not kept while reading; position_at recounts lines from the start each time an
 * error is built. Strings without escapes come back as views into the text, others as views into
 * scratch_, which each kept string clears.
 */
#include "platform/json/reader.hpp"

#include <algorithm>
#include <charconv>

#include "platform/text/refusal_text.hpp"
#include "platform/text/utf8.hpp"

namespace platform::json {

namespace {

// Only JSON's four whitespace bytes; a form feed, for example, is not skipped and ends up as
// "expected value" or trailing characters.
bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Either letter case counts; -1 marks any other byte, which read_hex4 turns into "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The rest of the literal null, true or false after its first letter.
std::string_view literal_rest(char first) {
  // Any first letter other than n or t is taken as f, so callers pass only n, t or f.
  return first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
}

// The decimal exponent of the first significant digit of a number text whose
// conversion was out of range: negative means the value is too small for a
// double (it reads as zero), otherwise too large.
long leading_exponent(std::string_view number) {
  // Example: "1e400" has its first significant digit at index 0, one integer digit and exponent
  // 400, giving 1-1-0+400 = 400, too large; "0.0001e-320" has first significant digit at index 4,
  // one integer digit, giving 1-1-4-320 = -324, too small.
  long exponent = 0;
  long integer_digits = 0;
  long first_significant = -1;
  long digit_index = 0;
  bool in_fraction = false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c == 'e' || c == 'E') {
      // Only a '-' right after the e counts as a sign; a '+' is passed over by the digit filter
      // below.
      const bool negative = i + 1 < number.size() && number[i + 1] == '-';
      for (std::size_t k = i + 1; k < number.size(); ++k) {
        if (is_digit(number[k])) {
          // The cap keeps a very long string of exponent digits from overflowing the long.
          exponent = std::min(exponent * 10 + (number[k] - '0'), 1'000'000L);
        }
      }
      exponent = negative ? -exponent : exponent;
      break;
    } else if (is_digit(c)) {
      if (first_significant < 0 && c != '0') {
        first_significant = digit_index;
      }
      ++digit_index;
      integer_digits += in_fraction ? 0 : 1;
    }
  }
  return integer_digits - 1 - first_significant + exponent;
}

} // namespace

// The wording comes from refusal_text, chosen by which alternative the variant holds.
std::string found_number(const Number& number) {
  if (const auto* value = std::get_if<std::uint64_t>(&number)) {
    return found_unsigned(*value);
  }
  if (const auto* value = std::get_if<std::int64_t>(&number)) {
    return found_signed(*value);
  }
  return found_float(std::get<double>(number));
}

std::optional<char> Reader::peek() {
  // The skipped whitespace stays consumed even though the returned byte does not, so position()
  // afterwards points past the blanks.
  while (index_ < text_.size() && is_whitespace(text_[index_])) {
    ++index_;
  }
  if (index_ == text_.size()) {
    return std::nullopt;
  }
  return text_[index_];
}

Position Reader::position_at(std::size_t index) const {
  Position position{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = index - line_start;
  return position;
}

ReadError Reader::error_here(std::string message) const {
  return ReadError(std::move(message), position_at(index_));
}

// One past the index, clipped to the text's end, so the column includes the byte being looked at;
// at the end of the text it equals error_here's position.
ReadError Reader::error_at_next(std::string message) const {
  return ReadError(std::move(message), position_at(std::min(text_.size(), index_ + 1)));
}

// Classifies by the first byte only; "nope" still reports Null, and the fault appears when the
// value is read.
Result<ValueKind> Reader::peek_kind() {
  const auto next = peek();
  if (!next) {
    return std::unexpected(error_at_next("EOF while parsing a value"));
  }
  switch (*next) {
  case 'n':
    return ValueKind::Null;
  case 't':
  case 'f':
    return ValueKind::Bool;
  case '"':
    return ValueKind::String;
  case '[':
    return ValueKind::Array;
  case '{':
    return ValueKind::Object;
  default:
    if (*next == '-' || is_digit(*next)) {
      return ValueKind::Number;
    }
    return std::unexpected(error_at_next("expected value"));
  }
}

// Each byte is consumed before it is compared, so a mismatch is positioned just after the wrong
// byte.
Result<void> Reader::read_literal(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    if (text_[index_++] != expected) {
      return std::unexpected(error_here("expected ident"));
    }
  }
  return {};
}

Result<void> Reader::read_null() {
  if (peek() != 'n') {
    return std::unexpected(invalid_type("unit"));
  }
  ++index_;
  return read_literal("ull");
}

Result<bool> Reader::read_bool() {
  const auto next = peek();
  // An empty optional compares unequal to both letters, so the end of the text also goes to
  // invalid_type, which reports EOF.
  if (next != 't' && next != 'f') {
    return std::unexpected(invalid_type("a boolean"));
  }
  ++index_;
  if (auto literal = read_literal(literal_rest(*next)); !literal) {
    return std::unexpected(std::move(literal.error()));
  }
  return next == 't';
}

Result<Number> Reader::read_number() {
  const auto next = peek();
  if (!next || !(*next == '-' || is_digit(*next))) {
    return std::unexpected(invalid_type("a number"));
  }
  return scan_number(true);
}

Result<std::string_view> Reader::read_string() {
  if (peek() != '"') {
    return std::unexpected(invalid_type("a string"));
  }
  ++index_;
  return scan_string(true);
}

// At '-' or a digit. Checks the number's syntax; when `convert`, also its value.
Result<Number> Reader::scan_number(bool convert) {
  // Callers guarantee the index is on '-' or a digit; a lone '-' at the end of the text is EOF.
  const std::size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) {
    ++index_;
  }
  if (index_ >= text_.size()) {
    return std::unexpected(error_here("EOF while parsing a value"));
  }
  const std::size_t digits_start = index_;
  const char first = text_[index_++];
  // A leading zero may not be followed by another digit: "01" is refused at the 1.
  if (first == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return std::unexpected(error_at_next("invalid number"));
    }
  } else if (is_digit(first)) {
    while (index_ < text_.size() && is_digit(text_[index_])) {
      ++index_;
    }
  } else {
    // A '-' not followed by a digit, such as "-a", is refused after the offending byte.
    return std::unexpected(error_here("invalid number"));
  }
  const std::size_t digits_end = index_;
  bool integral = true;
  if (index_ < text_.size() && text_[index_] == '.') {
    integral = false;
    ++index_;
    const std::size_t fraction_start = index_;
    while (index_ < text_.size() && is_digit(text_[index_])) {
      ++index_;
    }
    // A '.' needs at least one digit after it: "1." at the end of the text is EOF, and "1.x" is an
    // invalid number.
    if (index_ == fraction_start) {
      return std::unexpected(index_ < text_.size() ? error_at_next("invalid number")
                                                   : error_at_next("EOF while parsing a value"));
    }
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    integral = false;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) {
      ++index_;
    }
    if (index_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    // The exponent also needs a digit after its optional sign: "1e+" at the end is EOF, and "1ex"
    // is an invalid number.
    if (!is_digit(text_[index_++])) {
      return std::unexpected(error_here("invalid number"));
    }
    while (index_ < text_.size() && is_digit(text_[index_])) {
      ++index_;
    }
  }
  // Skipping needs only the syntax; skip_value never reads the returned zero.
  if (!convert) {
    return Number{std::uint64_t{0}};
  }

  // The integer is converted from its digits alone, without the sign; from_chars fails only past
  // 2^64-1, and then the value is read as a double below.
  if (integral) {
    std::uint64_t magnitude = 0;
    const auto parsed =
        std::from_chars(text_.data() + digits_start, text_.data() + digits_end, magnitude);
    if (parsed.ec == std::errc{}) {
      if (!negative) {
        return Number{magnitude};
      }
      // -0 has no integer form of its own; it stays a float so its sign survives.
      constexpr auto most_negative = std::uint64_t{1} << 63;
      // The magnitude may reach 2^63 so that -9223372036854775808 fits; 0 - magnitude wraps in
      // unsigned arithmetic to the two's-complement pattern of the negative value.
      if (magnitude != 0 && magnitude <= most_negative) {
        return Number{static_cast<std::int64_t>(0 - magnitude)};
      }
    }
    // Beyond 64 bits, or a negative beyond the signed range: read as a float.
  }
  double value = 0;
  const std::string_view number = text_.substr(start, index_ - start);
  // The double is parsed from the whole number text, including its sign, fraction and exponent.
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports out of range both for values too large and for values too small;
  // leading_exponent tells them apart, so a value too small becomes a zero that keeps its sign,
  // and a value too large is refused.
  if (parsed.ec == std::errc::result_out_of_range) {
    if (leading_exponent(number) >= 0) {
      return std::unexpected(error_here("number out of range"));
    }
    value = negative ? -0.0 : 0.0;
  }
  return Number{value};
}

// After the opening quote. When `keep`, the unescaped text is returned
// (pointing into the input when it holds no escape, else into the scratch).
Result<std::string_view> Reader::scan_string(bool keep) {
  // run_start marks the first byte not yet copied into scratch_; each run is appended in one piece
  // at an escape and at the closing quote.
  std::size_t run_start = index_;
  bool copied = false;
  // A skip never touches scratch_.
  if (keep) {
    scratch_.clear();
  }
  while (true) {
    if (index_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a string"));
    }
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      std::string_view result;
      if (copied) {
        scratch_.append(text_, run_start, index_ - run_start);
        result = scratch_;
      } else if (keep) {
        // An unescaped string is a view into the input; when not keeping, the result stays an
        // empty view.
        result = text_.substr(run_start, index_ - run_start);
      }
      ++index_;
      return result;
    }
    if (c == '\\') {
      if (keep) {
        scratch_.append(text_, run_start, index_ - run_start);
        copied = true;
      }
      ++index_;
      if (auto escaped = read_escape(keep); !escaped) {
        return std::unexpected(std::move(escaped.error()));
      }
      run_start = index_;
    } else if (c < 0x20) {
      // Raw bytes below 0x20 must be escaped; the refusal is positioned after the offending byte.
      ++index_;
      return std::unexpected(
          error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    } else if (c >= 0x80) {
      // decode_utf8 advances a copy of the index, and index_ moves only on success, so the error
      // points just past the lead byte.
      std::size_t next = index_;
      if (!decode_utf8(text_, next)) {
        return std::unexpected(error_at_next("invalid unicode code point"));
      }
      index_ = next;
    } else {
      ++index_;
    }
  }
}

// After a backslash inside a string.
Result<void> Reader::read_escape(bool keep) {
  if (index_ >= text_.size()) {
    return std::unexpected(error_here("EOF while parsing a string"));
  }
  char32_t cp = 0;
  switch (text_[index_++]) {
  case '"':
    cp = '"';
    break;
  case '\\':
    cp = '\\';
    break;
  case '/':
    cp = '/';
    break;
  case 'b':
    cp = '\b';
    break;
  case 'f':
    cp = '\f';
    break;
  case 'n':
    cp = '\n';
    break;
  case 'r':
    cp = '\r';
    break;
  case 't':
    cp = '\t';
    break;
  case 'u': {
    auto unit = read_hex4();
    if (!unit) {
      return std::unexpected(std::move(unit.error()));
    }
    cp = *unit;
    // A trailing surrogate with no leading one before it is refused.
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::unexpected(error_here("lone trailing surrogate in hex escape"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A leading surrogate must be followed at once by an escaped trailing one.
      const bool escape_follows =
          index_ + 1 < text_.size() && text_[index_] == '\\' && text_[index_ + 1] == 'u';
      if (!escape_follows) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
      }
      // Steps over the backslash and the u of the second escape.
      index_ += 2;
      auto trailing = read_hex4();
      if (!trailing) {
        return std::unexpected(std::move(trailing.error()));
      }
      if (*trailing < 0xDC00 || *trailing > 0xDFFF) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*trailing - 0xDC00);
    }
    break;
  }
  default:
    return std::unexpected(error_here("invalid escape"));
  }
  if (keep) {
    append_utf8(scratch_, cp);
  }
  return {};
}

Result<char32_t> Reader::read_hex4() {
  // With fewer than four bytes left, the index jumps to the end so the EOF refusal is positioned
  // there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error_here("EOF while parsing a string"));
  }
  char32_t unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[index_++]);
    if (digit < 0) {
      return std::unexpected(error_here("invalid escape"));
    }
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

Result<void> Reader::enter() {
  // The depth check comes before consuming the bracket, so a refusal leaves the index on it.
  // Levels use first_ bits 1 through max_depth.
  if (depth_ >= max_depth) {
    return std::unexpected(error_at_next("recursion limit exceeded"));
  }
  ++depth_;
  first_[static_cast<std::size_t>(depth_)] = true;
  ++index_;
  return {};
}

Result<void> Reader::begin_array() {
  if (peek() != '[') {
    return std::unexpected(invalid_type("a sequence"));
  }
  return enter();
}

Result<bool> Reader::next_element() {
  auto next = peek();
  if (!next) {
    return std::unexpected(error_at_next("EOF while parsing a list"));
  }
  // A ']' is left unconsumed for end_array.
  if (*next == ']') {
    return false;
  }
  if (!first_[static_cast<std::size_t>(depth_)]) {
    if (*next != ',') {
      return std::unexpected(error_at_next("expected `,` or `]`"));
    }
    ++index_;
    next = peek();
    if (!next) {
      return std::unexpected(error_at_next("EOF while parsing a value"));
    }
    // A ']' right after a comma is refused as a trailing comma, so "[1,]" fails.
    if (*next == ']') {
      return std::unexpected(error_at_next("trailing comma"));
    }
  }
  // Clearing the bit before the element is read makes the next call demand a comma.
  first_[static_cast<std::size_t>(depth_)] = false;
  return true;
}

Result<void> Reader::end_array() {
  const auto next = peek();
  if (!next) {
    return std::unexpected(error_at_next("EOF while parsing a list"));
  }
  if (*next == ']') {
    ++index_;
    // The closed level's first_ bit is not cleared here; the next enter at that depth sets it
    // again.
    --depth_;
    return {};
  }
  // A comma here means next_element was not asked again. It is reported as a trailing comma when a
  // ']' follows, and otherwise as trailing characters.
  if (*next == ',') {
    ++index_;
    const bool closes = peek() == ']';
    return std::unexpected(error_at_next(closes ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(error_at_next("trailing characters"));
}

Result<void> Reader::begin_object() {
  if (peek() != '{') {
    return std::unexpected(invalid_type("a map"));
  }
  return enter();
}

Result<std::optional<std::string_view>> Reader::next_key() {
  auto next = peek();
  if (!next) {
    return std::unexpected(error_at_next("EOF while parsing an object"));
  }
  if (*next == '}') {
    return std::nullopt;
  }
  if (!first_[static_cast<std::size_t>(depth_)]) {
    if (*next != ',') {
      return std::unexpected(error_at_next("expected `,` or `}`"));
    }
    ++index_;
    next = peek();
  }
  // Unlike in next_element, the bit is cleared even when the comma is followed by the end of the
  // text or a non-string, both of which are then refused.
  first_[static_cast<std::size_t>(depth_)] = false;
  if (!next) {
    return std::unexpected(error_at_next("EOF while parsing a value"));
  }
  if (*next == '"') {
    ++index_;
    return scan_string(true);
  }
  // After a comma, a '}' is a trailing comma; any other byte that is not a quote, a number
  // included, is "key must be a string".
  return std::unexpected(error_at_next(*next == '}' ? "trailing comma" : "key must be a string"));
}

Result<void> Reader::read_colon() {
  const auto next = peek();
  if (next == ':') {
    ++index_;
    return {};
  }
  // At the end of the text this reports EOF inside an object, not a missing colon.
  return std::unexpected(error_at_next(next ? "expected `:`" : "EOF while parsing an object"));
}

Result<void> Reader::end_object() {
  const auto next = peek();
  if (next == '}') {
    ++index_;
    --depth_;
    return {};
  }
  if (!next) {
    return std::unexpected(error_at_next("EOF while parsing an object"));
  }
  return std::unexpected(error_at_next(*next == ',' ? "trailing comma" : "trailing characters"));
}

// Numbers and strings reuse the scanners without converting or copying, and containers go through
// skip_nested, so enter still enforces max_depth.
Result<void> Reader::skip_value() {
  const auto kind = peek_kind();
  if (!kind) {
    return std::unexpected(kind.error());
  }
  switch (*kind) {
  case ValueKind::Null:
  case ValueKind::Bool: {
    // peek_kind has guaranteed the byte is n, t or f.
    const char first = text_[index_++];
    return read_literal(literal_rest(first));
  }
  case ValueKind::Number:
    if (auto number = scan_number(false); !number) {
      return std::unexpected(std::move(number.error()));
    }
    return {};
  case ValueKind::String:
    ++index_;
    if (auto text = scan_string(false); !text) {
      return std::unexpected(std::move(text.error()));
    }
    return {};
  case ValueKind::Array:
  case ValueKind::Object:
    return skip_nested();
  }
  return {};
}

Result<void> Reader::skip_nested() {
  // The public array and object calls are used so that comma, colon and depth rules match typed
  // reading. Only '[' or '{' reaches here, so falling through means a brace.
  if (peek() == '[') {
    if (auto entered = begin_array(); !entered) {
      return entered;
    }
    while (true) {
      const auto more = next_element();
      if (!more) {
        return std::unexpected(more.error());
      }
      if (!*more) {
        return end_array();
      }
      // Each nested container recurses through skip_value, which is bounded by the depth limit.
      if (auto skipped = skip_value(); !skipped) {
        return skipped;
      }
    }
  }
  if (auto entered = begin_object(); !entered) {
    return entered;
  }
  while (true) {
    const auto key = next_key();
    if (!key) {
      return std::unexpected(key.error());
    }
    if (!*key) {
      return end_object();
    }
    if (auto colon = read_colon(); !colon) {
      return colon;
    }
    if (auto skipped = skip_value(); !skipped) {
      return skipped;
    }
  }
}

Result<void> Reader::finish() {
  // Any byte left after the whitespace is refused at that byte.
  if (peek()) {
    return std::unexpected(error_at_next("trailing characters"));
  }
  return {};
}

ReadError Reader::invalid_type(std::string_view expected) {
  // read_bool on "12" consumes the number and yields "invalid type: integer `12`, expected a
  // boolean", positioned after the 2. A syntax fault found while consuming a scalar is returned
  // instead.
  const auto next = peek();
  if (!next) {
    return error_at_next("EOF while parsing a value");
  }
  std::string found;
  switch (*next) {
  case 'n':
  case 't':
  case 'f': {
    ++index_;
    const auto literal = read_literal(literal_rest(*next));
    if (!literal) {
      return literal.error();
    }
    found = *next == 'n' ? std::string(found_unit) : found_bool(*next == 't');
    break;
  }
  case '"': {
    ++index_;
    const auto text = scan_string(true);
    if (!text) {
      return text.error();
    }
    found = found_string(*text);
    break;
  }
  case '[':
    // Containers are not entered, so the index stays on the bracket and the error is positioned
    // before it.
    found = found_sequence;
    break;
  case '{':
    found = found_map;
    break;
  default: {
    // A byte that cannot start any value gives "expected value" instead of a type message.
    if (!(*next == '-' || is_digit(*next))) {
      return error_at_next("expected value");
    }
    const auto number = scan_number(true);
    if (!number) {
      return number.error();
    }
    found = found_number(*number);
  }
  }
  // The position is after whatever was consumed: after a scalar, or before a bracket or brace.
  return error_here(invalid_type_text(found, expected));
}

} // namespace platform::json
