/*
 * Builds an nlohmann::json tree from a Reader by recursive descent. read_value peeks the kind and
 * dispatches on it; arrays and objects call back into read_value for each element. Numbers keep
 * the unsigned, signed or floating kind that the reader chose. parse_value runs the same walk over
 * a whole text through read_text.
 */
#include "platform/json/value.hpp"

namespace platform::json {

namespace {

// Keeping the three alternatives apart makes the json value store number_unsigned, number_integer
// or number_float to match, which the writer later relies on.
nlohmann::json from_number(const Number& number) {
  if (const auto* value = std::get_if<std::uint64_t>(&number)) {
    return nlohmann::json(*value);
  }
  if (const auto* value = std::get_if<std::int64_t>(&number)) {
    return nlohmann::json(*value);
  }
  return nlohmann::json(std::get<double>(number));
}

Result<nlohmann::json> read_array(Reader& reader) {
  if (auto opened = reader.begin_array(); !opened) {
    return std::unexpected(opened.error());
  }
  nlohmann::json array = nlohmann::json::array();
  while (true) {
    const auto more = reader.next_element();
    if (!more) {
      return std::unexpected(more.error());
    }
    if (!*more) {
      break;
    }
    auto element = read_value(reader);
    if (!element) {
      return element;
    }
    // Moving avoids copying whole subtrees into the array.
    array.push_back(std::move(*element));
  }
  if (auto closed = reader.end_array(); !closed) {
    return std::unexpected(closed.error());
  }
  return array;
}

Result<nlohmann::json> read_object(Reader& reader) {
  if (auto opened = reader.begin_object(); !opened) {
    return std::unexpected(opened.error());
  }
  nlohmann::json object = nlohmann::json::object();
  // Members are inserted through a direct reference to the underlying map rather than through the
  // json wrapper.
  auto& members = object.get_ref<nlohmann::json::object_t&>();
  while (true) {
    const auto key = reader.next_key();
    if (!key) {
      return std::unexpected(key.error());
    }
    if (!*key) {
      break;
    }
    // The key's text lives in the reader only until the value is read.
    std::string name(**key);
    if (auto colon = reader.read_colon(); !colon) {
      return std::unexpected(colon.error());
    }
    auto value = read_value(reader);
    if (!value) {
      return value;
    }
    // A repeated key replaces the earlier value. Example: {"a":1,"a":2} yields a = 2.
    members.insert_or_assign(std::move(name), std::move(*value));
  }
  if (auto closed = reader.end_object(); !closed) {
    return std::unexpected(closed.error());
  }
  return object;
}

} // namespace

Result<nlohmann::json> read_value(Reader& reader) {
  const auto kind = reader.peek_kind();
  if (!kind) {
    return std::unexpected(kind.error());
  }
  switch (*kind) {
  case ValueKind::Null:
    if (auto null = reader.read_null(); !null) {
      return std::unexpected(std::move(null.error()));
    }
    return nlohmann::json(nullptr);
  case ValueKind::Bool: {
    const auto value = reader.read_bool();
    if (!value) {
      return std::unexpected(value.error());
    }
    return nlohmann::json(*value);
  }
  case ValueKind::Number: {
    const auto number = reader.read_number();
    if (!number) {
      return std::unexpected(number.error());
    }
    return from_number(*number);
  }
  case ValueKind::String: {
    const auto text = reader.read_string();
    if (!text) {
      return std::unexpected(text.error());
    }
    return nlohmann::json(std::string(*text));
  }
  case ValueKind::Array:
    return read_array(reader);
  case ValueKind::Object:
    return read_object(reader);
  }
  // Reached only if the switch matches no ValueKind; a default json is null.
  return nlohmann::json();
}

Result<nlohmann::json> parse_value(std::string_view text) {
  // read_text is the same entry point the tests use, and there trailing characters after the value
  // are refused.
  return read_text(text, read_value);
}

} // namespace platform::json
