#pragma once
// The JSON form of described values, written and read by walking their
// description: a record as an object keyed by field name, an enumeration as
// its variant's name, a choice as an object whose one key is the chosen
// record's name (holding the wrapped value or the record), unsigned integers,
// floats and texts as JSON numbers and strings, arrays and vectors as arrays.
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/describe/described.hpp"
#include "platform/json/typed.hpp"
#include "platform/json/writer.hpp"

namespace platform::json {

// Members in field order, or (for the generic value's order, which is what
// the browsers receive) with the keys of every object in ascending byte order.
enum class KeyOrder { Fields, Sorted };

template <KeyOrder order, typename T> void write_described(Writer& out, const T& value);

namespace detail {

template <typename T> struct IsSequence : std::false_type {};
template <typename T, std::size_t N> struct IsSequence<std::array<T, N>> : std::true_type {};
template <typename T> struct IsSequence<std::vector<T>> : std::true_type {};

template <KeyOrder order, described::Record T> void write_record(Writer& out, const T& value) {
  out.begin_object();
  if constexpr (order == KeyOrder::Sorted) {
    for (const std::size_t index : described::sorted_field_order<T>) {
      described::with_field<T>(index, [&](auto field) {
        out.key(field.name);
        write_described<order>(out, value.*field.pointer);
      });
    }
  } else {
    described::for_each_field<T>([&](auto field) {
      out.key(field.name);
      write_described<order>(out, value.*field.pointer);
    });
  }
  out.end_object();
}

template <KeyOrder order, typename T> void write_choice(Writer& out, const T& choice) {
  out.begin_object();
  std::visit(
      [&](const auto& chosen) {
        using Chosen = std::remove_cvref_t<decltype(chosen)>;
        out.key(described::record_name<Chosen>);
        if constexpr (described::Wrapper<Chosen>) {
          write_described<order>(out, described::wrapped(chosen));
        } else {
          write_record<order>(out, chosen);
        }
      },
      choice);
  out.end_object();
}

} // namespace detail

template <KeyOrder order, typename T> void write_described(Writer& out, const T& value) {
  if constexpr (described::Enum<T>) {
    out.string(described::variant_name(value));
  } else if constexpr (described::Record<T>) {
    detail::write_record<order>(out, value);
  } else if constexpr (described::Choice<T>) {
    detail::write_choice<order>(out, value);
  } else if constexpr (std::unsigned_integral<T>) {
    out.unsigned_integer(value);
  } else if constexpr (std::floating_point<T>) {
    out.floating(value);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    out.string(value);
  } else {
    static_assert(detail::IsSequence<T>::value, "no JSON form for this type");
    out.begin_array();
    for (const auto& element : value) {
      write_described<order>(out, element);
    }
    out.end_array();
  }
}

// A described value at the reader's position: a record as read_struct reads
// it, an enumeration as read_unit_variant does, an unsigned integer of its
// own width.
template <typename T> Result<T> read_described(Reader& reader) {
  if constexpr (described::Enum<T>) {
    const auto index = read_unit_variant(reader, described::variant_names<T>);
    if (!index) {
      return std::unexpected(index.error());
    }
    return static_cast<T>(*index);
  } else if constexpr (described::Record<T>) {
    T value{};
    const StructShape shape{described::record_name<T>, described::field_names<T>};
    auto read = read_struct(reader, shape, [&](Reader& r, std::size_t index) {
      return described::with_field<T>(index, [&](auto field) {
        using Field = std::remove_cvref_t<decltype(value.*field.pointer)>;
        return store_field(value.*field.pointer, read_described<Field>(r));
      });
    });
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    return value;
  } else {
    static_assert(std::unsigned_integral<T>, "no JSON reader for this type");
    return read_unsigned<T>(reader);
  }
}

} // namespace platform::json
