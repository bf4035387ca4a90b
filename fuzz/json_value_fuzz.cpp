// The generic JSON value reader on arbitrary bytes. Beside the sanitizers it
// checks that an accepted value is what nlohmann's own parser reads from the
// same text, that whatever nlohmann accepts within the nesting limit is
// accepted too, and that a value written back as text reads back equal and
// writes the same text again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace {

// Levels of arrays and objects, the outermost counting as one.
int depth(const nlohmann::json& value) {
  if (!value.is_structured()) {
    return 0;
  }
  int deepest = 0;
  for (const auto& element : value) {
    deepest = std::max(deepest, depth(element));
  }
  return deepest + 1;
}

// nlohmann skips a leading byte order mark and ends its input at a NUL byte;
// both are refusals here.
bool nlohmann_reads_differently(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.contains('\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = platform::json::parse_value(text);
  const auto reference = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);

  if (!value) {
    const auto& error = value.error();
    fuzz::require(!error.message().empty(), "a refusal has a message");
    fuzz::require(error.position().line >= 1, "lines count from 1");
    fuzz::require(!error.display().empty() && !error.debug().empty(), "a refusal has its texts");
    if (!reference.is_discarded() && !nlohmann_reads_differently(text)) {
      fuzz::require(depth(reference) > platform::json::Reader::max_depth,
                    "valid JSON within the nesting limit is accepted", error.display());
    }
    return 0;
  }

  fuzz::require(!reference.is_discarded(), "an accepted text is valid JSON");
  fuzz::require(*value == reference, "the value is the one nlohmann reads", reference.dump());
  fuzz::require(depth(*value) <= platform::json::Reader::max_depth, "within the nesting limit");

  const std::string written = platform::json::to_text(*value);
  const auto reread = platform::json::parse_value(written);
  fuzz::require(reread.has_value(), "the written text reads back", written);
  fuzz::require(*reread == *value, "the written text reads back equal", written);
  fuzz::require(platform::json::to_text(*reread) == written, "writing is stable", written);
  return 0;
}
