/*
 * Writes the fixed envelope of the set_server_store message. For records without a sorted writer,
 * it also rebuilds the message from the record's array text, read back as a generic value.
 */
#include "kiv_backend/store_message.hpp"

#include <memory>

#include "platform/json/value.hpp"

namespace kiv_backend {

void begin_store_message(platform::json::Writer& writer) {
  writer.begin_object();
  writer.key("command");
  writer.begin_object();
  writer.key("callback_name");
  writer.string("set_server_store");
  writer.key("callback_args");
}

void end_store_message(platform::json::Writer& writer) {
  writer.end_object();
  writer.end_object();
}

std::expected<std::string, Error> store_message_from_json(std::string_view record_array) {
  // A parse failure keeps the reader's own error inside an EncodeLibError, so its words and
  // position reach the caller.
  auto sorted = platform::json::parse_value(record_array);
  if (!sorted) {
    return std::unexpected(
        Error::encode(std::make_unique<platform::json::ReadError>(std::move(sorted.error()))));
  }
  std::string message;
  platform::json::Writer writer(message);
  begin_store_message(writer);
  writer.value(*sorted);
  end_store_message(writer);
  return message;
}

} // namespace kiv_backend
