/*
 * Gives GoogleTest a PrintTo overload for each device type. Each one sits in namespace
 * device_types, so argument-dependent lookup finds it for failed comparisons and for
 * PrintToString.
 */
#pragma once
// Failure messages in the types' own debug texts.
#include <ostream>

#include "device_types/types.hpp"

namespace device_types {

inline void PrintTo(OnState value, std::ostream* out) {
  *out << debug(value);
}
inline void PrintTo(const ChannelState& value, std::ostream* out) {
  *out << debug(value);
}
inline void PrintTo(const DeviceState& value, std::ostream* out) {
  *out << debug(value);
}
inline void PrintTo(const DeviceInfoResponseV1& value, std::ostream* out) {
  *out << debug(value);
}
inline void PrintTo(const ToDevice& value, std::ostream* out) {
  *out << debug(value);
}
inline void PrintTo(const FromDevice& value, std::ostream* out) {
  *out << debug(value);
}

} // namespace device_types
