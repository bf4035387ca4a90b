#pragma once
// Reading any JSON value into a generic nlohmann::json: objects keep each key
// once in ascending byte order (a repeated key keeps its last value), numbers
// stay unsigned, negative or floating point as written.
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.hpp"

namespace platform::json {

// One value at the reader's position, within the reader's nesting limit.
Result<nlohmann::json> read_value(Reader& reader);

// A whole text holding one value, whitespace around it allowed.
Result<nlohmann::json> parse_value(std::string_view text);

} // namespace platform::json
