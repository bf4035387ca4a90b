#pragma once
// The "set_server_store" message that carries the whole record to a browser:
// {"command":{"callback_name":"set_server_store","callback_args":[R]}}, R being
// the record as JSON with the keys of every object sorted, all compact.
#include <concepts>
#include <expected>
#include <string>
#include <string_view>

#include "kiv_backend/error.hpp"
#include "kiv_backend/tracked_store.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/utf8.hpp"

namespace kiv_backend {

// A record the browsers receive: it has a JSON writer of its own, found by
// argument-dependent lookup as write_json(writer, record).
template <typename T>
concept JsonRecord = Record<T> && requires(platform::json::Writer& writer, const T& record) {
  write_json(writer, record);
};

// A record that can also write itself with the keys of every object already
// in ascending byte order, as write_sorted_json(writer, record): its message
// is written in one pass, with nothing to read back.
template <typename T>
concept SortedJsonRecord = JsonRecord<T> &&
    requires(platform::json::Writer& writer, const T& record) {
  write_sorted_json(writer, record);
};

// The message's text before the one-element array that holds the record
// (up to the "callback_args" key), and after it.
void begin_store_message(platform::json::Writer& writer);
void end_store_message(platform::json::Writer& writer);

// The message around `record_array`, the JSON text of a one-element array
// holding the record: read back as a generic value (keys sorted), then
// written inside the envelope. A failure of the read is an EncodeLibError.
// The way for records without a sorted writer, and for a record whose text
// the reader refuses.
std::expected<std::string, Error> store_message_from_json(std::string_view record_array);

template <JsonRecord T> std::expected<std::string, Error> serialize_store_message(const T& record) {
  if constexpr (SortedJsonRecord<T>) {
    std::string message;
    platform::json::Writer writer(message);
    begin_store_message(writer);
    writer.begin_array();
    write_sorted_json(writer, record);
    writer.end_array();
    end_store_message(writer);
    // A text of the record that is not UTF-8 cannot go to a browser; the
    // read-back below refuses it with the reader's own words and position.
    if (platform::is_valid_utf8(message)) {
      return message;
    }
  }
  std::string record_array;
  platform::json::Writer writer(record_array);
  writer.begin_array();
  write_json(writer, record);
  writer.end_array();
  return store_message_from_json(record_array);
}

} // namespace kiv_backend
