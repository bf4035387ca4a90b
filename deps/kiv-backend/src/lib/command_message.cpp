/*
 * Reads a browser's command message into a CommandMessage that holds one CommandInner. read_text
 * runs the outer reader over the whole payload, and read_struct matches each level's fields by
 * their position in the name lists. The struct names passed in appear in the reader's refusals,
 * for example "expected struct CommandInner". As the tests show, the fields may come as an object
 * in any order or as an array in list order, and further keys are skipped.
 */
#include "kiv_backend/command_message.hpp"

#include <array>

#include "platform/json/typed.hpp"
#include "platform/json/value.hpp"

namespace kiv_backend {
namespace {

constexpr std::array<std::string_view, 1> kMessageFields = {"command"};
// This order is also the array form's order: ["name", args] fills index 0 and then index 1.
constexpr std::array<std::string_view, 2> kInnerFields = {"callback_name", "callback_args"};

// A CommandInner at the reader's position.
platform::json::Result<CommandInner> parse_command_inner(platform::json::Reader& reader) {
  CommandInner inner;
  auto read = platform::json::read_struct(
      reader, {"CommandInner", kInnerFields},
      [&](platform::json::Reader& field_reader, std::size_t field) -> platform::json::Result<void> {
        // Index 0 is callback_name and the only other index is 1, so any field that is not 0 is
        // read as the arguments, kept as a generic value.
        if (field == 0) {
          return platform::json::store_field(inner.callback_name, field_reader.read_string());
        }
        return platform::json::store_field(inner.callback_args,
                                           platform::json::read_value(field_reader));
      });
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return inner;
}

} // namespace

platform::json::Result<CommandMessage> parse_command_message(std::string_view payload) {
  return platform::json::read_text(
      payload, [](platform::json::Reader& reader) -> platform::json::Result<CommandMessage> {
        CommandMessage message;
        auto read = platform::json::read_struct(
            reader, {"CommandMessage", kMessageFields},
            [&](platform::json::Reader& field_reader, std::size_t) -> platform::json::Result<void> {
              return platform::json::store_field(message.command,
                                                 parse_command_inner(field_reader));
            });
        if (!read) {
          return std::unexpected(std::move(read.error()));
        }
        return message;
      });
}

} // namespace kiv_backend
