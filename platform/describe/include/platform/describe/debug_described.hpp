#pragma once
// Debug texts of described values, by walking their description: an
// enumeration is its variant's name, a record the struct form under its name,
// a choice the chosen record (a record wrapping one value in the tuple form),
// numbers in decimal, texts quoted, byte arrays as lists.
#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/describe/described.hpp"
#include "platform/text/debug_text.hpp"

namespace platform {

template <typename T> std::string debug_described(const T& value);

namespace detail {

template <described::Record T> std::string debug_record(const T& value) {
  constexpr auto names = described::field_names<T>;
  std::array<std::string, names.size()> texts;
  std::size_t index = 0;
  described::for_each_field<T>(
      [&](auto field) { texts[index++] = debug_described(value.*field.pointer); });
  std::array<std::pair<std::string_view, std::string_view>, names.size()> fields;
  for (index = 0; index < names.size(); ++index) {
    fields[index] = {names[index], texts[index]};
  }
  return debug_struct(described::record_name<T>, fields);
}

} // namespace detail

template <typename T> std::string debug_described(const T& value) {
  if constexpr (described::Enum<T>) {
    return std::string(described::variant_name(value));
  } else if constexpr (described::Record<T>) {
    return detail::debug_record(value);
  } else if constexpr (described::Choice<T>) {
    return std::visit(
        [](const auto& chosen) {
          using Chosen = std::remove_cvref_t<decltype(chosen)>;
          if constexpr (described::Wrapper<Chosen>) {
            return debug_tuple(described::record_name<Chosen>,
                               {debug_described(described::wrapped(chosen))});
          } else {
            return detail::debug_record(chosen);
          }
        },
        value);
  } else if constexpr (std::unsigned_integral<T>) {
    return std::to_string(value);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return debug_quote(value);
  } else {
    static_assert(std::same_as<typename T::value_type, std::uint8_t>,
                  "no debug text for this type");
    return debug_bytes(value.data(), value.size());
  }
}

} // namespace platform
