#pragma once
// The one description of a record's fields or an enumeration's variants
// (Boost.Describe), from which the JSON and MessagePack forms and the debug
// texts are written and read. A record is described with
// PLATFORM_DESCRIBE_RECORD, which also gives it its name; an enumeration with
// BOOST_DESCRIBE_ENUM, its variants in index order from 0.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

// Describes the public data members of `T` in field order and names the
// record `#T`, the name its refusals and debug text use.
#define PLATFORM_DESCRIBE_RECORD(T, Members)                                                       \
  BOOST_DESCRIBE_STRUCT(T, (), Members)                                                            \
  [[maybe_unused]] constexpr std::string_view described_record_name(const T*) {                    \
    return #T;                                                                                     \
  }

namespace platform::described {

template <typename T>
using Fields = boost::describe::describe_members<T, boost::describe::mod_public>;

template <typename T>
concept Record = boost::describe::has_describe_members<T>::value;

template <typename E>
concept Enum = boost::describe::has_describe_enumerators<E>::value;

template <Record T> constexpr std::size_t field_count = boost::mp11::mp_size<Fields<T>>::value;

template <Record T>
constexpr std::string_view record_name = described_record_name(static_cast<const T*>(nullptr));

namespace detail {

template <Record T> constexpr std::array<std::string_view, field_count<T>> make_field_names() {
  std::array<std::string_view, field_count<T>> names{};
  std::size_t index = 0;
  boost::mp11::mp_for_each<Fields<T>>([&](auto field) { names[index++] = field.name; });
  return names;
}

template <Enum E> constexpr bool values_count_from_zero() {
  std::size_t index = 0;
  bool in_order = true;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto variant) {
    in_order = in_order && static_cast<std::size_t>(variant.value) == index++;
  });
  return in_order;
}

template <Enum E> constexpr auto make_variant_names() {
  // The name array is indexed by the value.
  static_assert(values_count_from_zero<E>(), "variants must be declared in index order from 0");
  using Variants = boost::describe::describe_enumerators<E>;
  std::array<std::string_view, boost::mp11::mp_size<Variants>::value> names{};
  std::size_t index = 0;
  boost::mp11::mp_for_each<Variants>([&](auto variant) { names[index++] = variant.name; });
  return names;
}

template <Record T> constexpr std::array<std::size_t, field_count<T>> make_sorted_order() {
  std::array<std::size_t, field_count<T>> order{};
  for (std::size_t index = 0; index < order.size(); ++index) {
    order[index] = index;
  }
  constexpr auto names = make_field_names<T>();
  // std::string_view compares as unsigned bytes: the order of a generic JSON object's keys.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

} // namespace detail

// The field names in field order.
template <Record T> constexpr auto field_names = detail::make_field_names<T>();

// The variant names in index order.
template <Enum E> constexpr auto variant_names = detail::make_variant_names<E>();

// The field indices with their names in ascending byte order.
template <Record T> constexpr auto sorted_field_order = detail::make_sorted_order<T>();

template <Enum E> constexpr std::string_view variant_name(E value) {
  return variant_names<E>[static_cast<std::size_t>(value)];
}

// Calls `visit(descriptor)` for every field in field order; the descriptor's
// `name` is the field's name and `pointer` its member pointer.
template <Record T, typename F> constexpr void for_each_field(F&& visit) {
  boost::mp11::mp_for_each<Fields<T>>(std::forward<F>(visit));
}

// Calls `visit(descriptor)` for the field at `index` (below field_count<T>).
template <Record T, typename F> constexpr decltype(auto) with_field(std::size_t index, F&& visit) {
  return boost::mp11::mp_with_index<field_count<T>>(index, [&](auto constant) -> decltype(auto) {
    return visit(boost::mp11::mp_at_c<Fields<T>, decltype(constant)::value>{});
  });
}

// A record of one field stands for that field's value inside a variant (as
// SetChannel does for its ChannelState); a record of several is a record.
template <typename T>
concept Wrapper = Record<T> && field_count<T>
== 1;

template <Wrapper T> constexpr const auto& wrapped(const T& value) {
  return value.*boost::mp11::mp_front<Fields<T>>::pointer;
}

template <typename T> struct IsVariant : std::false_type {};
template <typename... Ts> struct IsVariant<std::variant<Ts...>> : std::true_type {};

// A choice between described records, written under the chosen record's name.
template <typename T>
concept Choice = IsVariant<T>::value;

} // namespace platform::described
