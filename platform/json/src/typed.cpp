/*
 * Reads typed values from a Reader: unsigned integers capped at a maximum, unit enum variants, and
 * structs described by a StructShape. A unit variant may be a bare string or a one-member object
 * whose value is null. A struct may be an object keyed by field name or an array in field order.
 * Either way the caller's FieldReader is called with the field's index and reads that field's
 * value. The object path records seen fields in a 64-bit mask, so shapes are limited to 64 fields.
 * Every helper returns the first failure as an unexpected value and stops, leaving the reader
 * where it failed.
 */
#include "platform/json/typed.hpp"

#include <algorithm>
#include <cassert>
#include <string>

#include "platform/text/refusal_text.hpp"

namespace platform::json {

namespace {

// Marks an absent name; as the largest size_t it cannot collide with a real index into a span.
constexpr std::size_t not_found = static_cast<std::size_t>(-1);

// Linear search; if a name appears twice in the list, the first position wins.
std::size_t index_of(std::span<const std::string_view> names, std::string_view name) {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? not_found : static_cast<std::size_t>(found - names.begin());
}

// An unknown name becomes an error at the reader's current position, with wording built from both
// the name and the full list of accepted names.
Result<std::size_t> variant_by_name(Reader& reader, std::span<const std::string_view> names,
                                    std::string_view name) {
  const std::size_t index = index_of(names, name);
  if (index == not_found) {
    return std::unexpected(reader.error_here(unknown_variant_text(name, names)));
  }
  return index;
}

// A non-string token is refused as an invalid type described as "variant identifier"; the token is
// checked by peeking before any read is attempted.
Result<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> names) {
  if (reader.peek() != '"') {
    return std::unexpected(reader.invalid_type("variant identifier"));
  }
  const auto name = reader.read_string();
  if (!name) {
    return std::unexpected(name.error());
  }
  return variant_by_name(reader, names, *name);
}

// Example: with fields {a, b}, the input {"b":1,"c":2} reads b through read_field, skips c, closes
// the object, and then reports that field a is missing.
Result<void> read_struct_object(Reader& reader, const StructShape& shape, FieldReader read_field) {
  if (auto opened = reader.begin_object(); !opened) {
    return opened;
  }
  std::uint64_t seen = 0;
  while (true) {
    const auto key = reader.next_key();
    if (!key) {
      return std::unexpected(key.error());
    }
    if (!*key) {
      break;
    }
    // Keys not in the shape yield not_found, and their values are skipped below, so extra members
    // are accepted.
    const std::size_t field = index_of(shape.fields, **key);
    // The bit test runs before the colon is read, so a repeated field is refused as soon as its
    // key is read.
    if (field != not_found && (seen & (std::uint64_t{1} << field)) != 0) {
      // Refused as soon as the key is read, whatever its value would be.
      reader.peek();
      return std::unexpected(reader.error_here(duplicate_field_text(shape.fields[field])));
    }
    if (auto colon = reader.read_colon(); !colon) {
      return colon;
    }
    // An unknown key's value is still passed through skip_value rather than being ignored unread.
    auto value = field == not_found ? reader.skip_value() : read_field(reader, field);
    if (!value) {
      return value;
    }
    // The bit is set only after the value is read successfully, so a field whose value fails is
    // never counted as seen.
    if (field != not_found) {
      seen |= std::uint64_t{1} << field;
    }
  }
  if (auto closed = reader.end_object(); !closed) {
    return closed;
  }
  // Runs after end_object, so syntax errors in the rest of the object take precedence; only the
  // first missing field in shape order is reported.
  for (std::size_t field = 0; field < shape.fields.size(); ++field) {
    if ((seen & (std::uint64_t{1} << field)) == 0) {
      return std::unexpected(reader.error_here(missing_field_text(shape.fields[field])));
    }
  }
  return {};
}

// Reads exactly shape.fields.size() elements in order, passing each position to read_field.
Result<void> read_struct_array(Reader& reader, const StructShape& shape, FieldReader read_field) {
  if (auto opened = reader.begin_array(); !opened) {
    return opened;
  }
  for (std::size_t field = 0; field < shape.fields.size(); ++field) {
    const auto more = reader.next_element();
    if (!more) {
      return std::unexpected(more.error());
    }
    // Too few elements: end_array is called first, so a syntax fault there wins over the length
    // error. Example: with 3 fields, [1,2] stops at field 2 and reports 2 against "tuple of 3
    // elements".
    if (!*more) {
      if (auto closed = reader.end_array(); !closed) {
        return closed;
      }
      const std::string expected = "tuple of " + std::to_string(shape.fields.size()) + " elements";
      return std::unexpected(reader.error_here(invalid_length_text(field, expected)));
    }
    if (auto value = read_field(reader, field); !value) {
      return value;
    }
  }
  // With too many elements, the result depends on what end_array returns when elements remain,
  // because no further elements are read here.
  return reader.end_array();
}

} // namespace

// Example: with max 255, "255" is returned, "256" is an invalid value, "-1" is an invalid value
// shown as signed, and "1.5" is an invalid type shown as a float.
Result<std::uint64_t> read_unsigned_up_to(Reader& reader, std::uint64_t max,
                                          std::string_view type_name) {
  const auto kind = reader.peek_kind();
  if (!kind) {
    return std::unexpected(kind.error());
  }
  // Anything other than a number is refused before read_number is called, and the message names
  // type_name.
  if (*kind != ValueKind::Number) {
    return std::unexpected(reader.invalid_type(type_name));
  }
  const auto number = reader.read_number();
  if (!number) {
    return std::unexpected(number.error());
  }
  if (const auto* value = std::get_if<std::uint64_t>(&*number)) {
    if (*value <= max) {
      return *value;
    }
    return std::unexpected(
        reader.error_here(invalid_value_text(found_unsigned(*value), type_name)));
  }
  if (const auto* value = std::get_if<std::int64_t>(&*number)) {
    return std::unexpected(reader.error_here(invalid_value_text(found_signed(*value), type_name)));
  }
  return std::unexpected(
      reader.error_here(invalid_type_text(found_float(std::get<double>(*number)), type_name)));
}

// Returns the index of the matched name in names.
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names) {
  const auto next = reader.peek();
  if (next == '"') {
    return read_variant_name(reader, names);
  }
  // peek yields a false value at end of input, which selects the EOF wording.
  if (next != '{') {
    return std::unexpected(
        reader.error_at_next(next ? "expected value" : "EOF while parsing a value"));
  }
  // The object form: {"Name":null}.
  if (auto opened = reader.begin_object(); !opened) {
    return std::unexpected(opened.error());
  }
  // The name is read directly after begin_object without next_key, so an empty {} reaches
  // read_variant_name at '}' and is refused as a non-string identifier.
  const auto variant = read_variant_name(reader, names);
  if (!variant) {
    return variant;
  }
  if (auto colon = reader.read_colon(); !colon) {
    return std::unexpected(colon.error());
  }
  if (auto unit = reader.read_null(); !unit) {
    return std::unexpected(unit.error());
  }
  // Exactly one member is allowed: a comma or anything else after the null is refused as "expected
  // value".
  const auto close = reader.peek();
  if (close != '}') {
    return std::unexpected(
        reader.error_here(close ? "expected value" : "EOF while parsing an object"));
  }
  if (auto closed = reader.end_object(); !closed) {
    return std::unexpected(closed.error());
  }
  return variant;
}

// Picks the object or array form by peeking the kind; any other kind is refused as an invalid type
// named "struct " plus the shape's name.
Result<void> read_struct(Reader& reader, const StructShape& shape, FieldReader read_field) {
  // The seen mask has 64 bits, and shifting by 64 or more is undefined.
  assert(shape.fields.size() <= 64);
  const auto kind = reader.peek_kind();
  if (!kind) {
    return std::unexpected(kind.error());
  }
  if (*kind == ValueKind::Object) {
    return read_struct_object(reader, shape, read_field);
  }
  if (*kind == ValueKind::Array) {
    return read_struct_array(reader, shape, read_field);
  }
  return std::unexpected(reader.invalid_type("struct " + std::string(shape.name)));
}

} // namespace platform::json
