// The ChannelState JSON reader on arbitrary text. Beside the sanitizers it
// checks that an accepted state written back as JSON reads back equal, and
// that it also comes through the way the browser's command delivers it: read
// as a generic value and written out again, the text must give the same state.
// Only an ignored member's huge number keeps a text from the generic reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device_types/json.hpp"
#include "fuzz_check.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto state = device_types::read_channel_state_json(text);
  if (!state) {
    fuzz::require(!state.error().message().empty(), "a refusal has a message");
    fuzz::require(!state.error().display().empty() && !state.error().debug().empty(),
                  "a refusal has its texts");
    return 0;
  }

  std::string written;
  platform::json::Writer writer(written);
  device_types::write_channel_state_json(writer, *state);
  const auto reread = device_types::read_channel_state_json(written);
  fuzz::require(reread.has_value(), "a written state reads back", written);
  fuzz::require(*reread == *state, "a written state reads back equal", written);

  const auto generic = platform::json::parse_value(text);
  if (!generic) {
    // An ignored member's number is only checked for its syntax, so it may lie
    // beyond what a float holds; the generic reader refuses that.
    fuzz::require(generic.error().message() == "number out of range",
                  "an accepted state is valid JSON", generic.error().display());
    return 0;
  }
  const std::string delivered = platform::json::to_text(*generic);
  const auto through_command = device_types::read_channel_state_json(delivered);
  fuzz::require(through_command.has_value(), "the state comes through the command's value",
                delivered);
  fuzz::require(*through_command == *state, "the command's value gives the same state", delivered);
  return 0;
}
