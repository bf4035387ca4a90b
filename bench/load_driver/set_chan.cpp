/*
 * Builds the set_chan text for channel 1 with fixed pulse settings and the given intensity, and
 * the substring that a pushed record shows for that intensity.
 */
#include "set_chan.hpp"

namespace load_driver {

std::string set_chan_message(std::uint16_t intensity) {
  return R"({"command":{"callback_name":"set_chan","callback_args":{"num":1,)"
         R"("on_state":"ConstantOn","intensity":)" +
         std::to_string(intensity) +
         R"(,"pulse_duration_usec":1000,"pulse_period_usec":10000,"num_pulses":100}}})";
}

std::string channel_one_mark(std::uint16_t intensity) {
  return R"("ch1":{"intensity":)" + std::to_string(intensity) + ",";
}

} // namespace load_driver
