#pragma once
// Byte vectors written the way the wire formats are read: raw bytes, text
// bytes and fixstr texts joined with +.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace device_types::testing_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes raw(std::initializer_list<int> bytes) {
  Bytes out;
  for (const int byte : bytes) {
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

inline Bytes text(std::string_view chars) {
  return Bytes(chars.begin(), chars.end());
}

inline Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// A fixstr: 0xA0 plus the length, then the bytes.
inline Bytes fixstr(std::string_view chars) {
  return Bytes{static_cast<std::uint8_t>(0xA0 | chars.size())} + text(chars);
}

} // namespace device_types::testing_bytes
