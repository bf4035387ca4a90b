#pragma once
// A small record for the library's tests: a float, a text and a list, with
// its JSON writer (members deliberately not in sorted order).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_writer.hpp"

namespace kiv_test {

struct TestRecord {
  double number = 0.0;
  std::string text;
  std::vector<std::uint64_t> list;
  friend bool operator==(const TestRecord&, const TestRecord&) = default;
};

inline void write_json(platform::json::Writer& writer, const TestRecord& record) {
  writer.begin_object();
  writer.key("text");
  writer.string(record.text);
  writer.key("number");
  writer.floating(record.number);
  writer.key("list");
  writer.begin_array();
  for (const auto element : record.list) {
    writer.unsigned_integer(element);
  }
  writer.end_array();
  writer.end_object();
}

} // namespace kiv_test
