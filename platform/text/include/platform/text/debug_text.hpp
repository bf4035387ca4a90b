#pragma once
// Debug texts in the project's one convention: tuple form `Name(a, b)`,
// struct form `Name { field: value, ... }`, optionals as `Some(x)` / `None`,
// and text quoted with escapes.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The text between double quotes with \t \n \r \" \' \\ escaped and every other
// non-printable character written as \u{hex} (lower-case, no leading zeros).
std::string debug_quote(std::string_view text);

// Appends `\u{hex}` for `cp`: lower-case digits, no leading zeros.
void append_code_point_escape(std::string& out, char32_t cp);

// `name(e1, e2, ...)`, each element already in its debug text.
std::string debug_tuple(std::string_view name, std::initializer_list<std::string_view> elements);

// `name { f1: v1, f2: v2 }`, each value already in its debug text; `name {}` without fields.
std::string
debug_struct(std::string_view name,
             std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
std::string debug_struct(std::string_view name,
                         std::span<const std::pair<std::string_view, std::string_view>> fields);

// `Some(text)` for a present value's debug text, `None` otherwise.
std::string debug_option(const std::optional<std::string>& element_debug);

// A byte list as `[1, 2, 3]`.
std::string debug_bytes(const std::uint8_t* data, std::size_t size);

} // namespace platform
