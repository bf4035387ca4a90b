#pragma once
// Small records for the library's tests, with their JSON writers: a float,
// a text and a list (members deliberately not in sorted order), and a nesting.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"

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

// A record whose JSON form nests `depth` levels deep: past the read-back's
// limit its message cannot be written.
struct DeepRecord {
  int depth;
  friend bool operator==(const DeepRecord&, const DeepRecord&) = default;
};

inline void write_json(platform::json::Writer& writer, const DeepRecord& record) {
  for (int i = 0; i < record.depth; ++i) {
    writer.begin_array();
  }
  for (int i = 0; i < record.depth; ++i) {
    writer.end_array();
  }
}

} // namespace kiv_test
