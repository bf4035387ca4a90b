#pragma once
// Typed reading on top of the JSON pull reader: unsigned integers of a given
// width, unit-variant enums by name, and records read from an object (keys in
// any order) or from an array of their field values. Refusals use the shared
// wording of refusal_text.hpp.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/text/refusal_text.hpp"

namespace platform::json {

// An unsigned integer not above `max`: "invalid value: integer `300`, expected
// u8" outside the range (negative included), "invalid type: ..., expected u8"
// for anything but an integer. `type_name` is what is expected ("u8").
Result<std::uint64_t> read_unsigned_up_to(Reader& reader, std::uint64_t max,
                                          std::string_view type_name);

template <std::unsigned_integral T> Result<T> read_unsigned(Reader& reader) {
  const auto value =
      read_unsigned_up_to(reader, std::numeric_limits<T>::max(), unsigned_type_name<T>());
  if (!value) {
    return std::unexpected(value.error());
  }
  return static_cast<T>(*value);
}

// A variant without payload, by name: a string holding the name, or an object
// whose one key is the name and whose value is null. Returns the index of the
// name in `names`; any other name is "unknown variant ..." with the list.
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names);

// A record's name ("ChannelState") and its field names in field order (at most 64).
struct StructShape {
  std::string_view name;
  std::span<const std::string_view> fields;
};

// A borrowed callable that reads the value of one field: (reader, field index).
class FieldReader {
public:
  template <typename F>
  requires(!std::same_as<std::remove_cvref_t<F>, FieldReader>)
      FieldReader(F&& read_field) // NOLINT: built implicitly from a lambda at the call
      : target_(static_cast<void*>(&read_field)),
        call_([](void* target, Reader& reader, std::size_t field) -> Result<void> {
          return (*static_cast<std::remove_reference_t<F>*>(target))(reader, field);
        }) {}

  Result<void> operator()(Reader& reader, std::size_t field) const {
    return call_(target_, reader, field);
  }

private:
  void* target_;
  Result<void> (*call_)(void*, Reader&, std::size_t);
};

// Reads a record at the reader's position, calling `read_field` once per field
// for its value.
// - An object: keys in any order; an unknown key's value is skipped whatever it
//   is; a field's key seen a second time is "duplicate field `x`" before its
//   value is read; at the closing brace the first missing field in field order
//   is "missing field `x`".
// - An array: the values in field order; too few is "invalid length k,
//   expected tuple of K elements", more than K is "trailing characters".
// - Anything else: "invalid type: ..., expected struct <name>".
Result<void> read_struct(Reader& reader, const StructShape& shape, FieldReader read_field);

// A field reader's last step: the value read goes into `field`, or the
// refusal is passed on.
template <typename T, typename U> Result<void> store_field(T& field, Result<U> value) {
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  field = std::move(*value);
  return {};
}

} // namespace platform::json
