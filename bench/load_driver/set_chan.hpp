#pragma once
// The command a browser sends to change channel 1, and the text by which the
// pushed record shows that change: the intensity is the mark of one round.
#include <cstdint>
#include <string>

namespace load_driver {

// {"command":{"callback_name":"set_chan","callback_args":{...channel 1...}}}
std::string set_chan_message(std::uint16_t intensity);

// What a pushed record holds once channel 1 has this intensity: the record's
// keys are sorted, so channel 1 starts with its intensity.
std::string channel_one_mark(std::uint16_t intensity);

} // namespace load_driver
