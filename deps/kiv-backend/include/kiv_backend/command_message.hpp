#pragma once
// The browser's command, {"command":{"callback_name":...,"callback_args":...}},
// read strictly from a WebSocket message's payload. Both records may also come
// as arrays of their field values; unknown keys are skipped; a repeated field
// is refused as soon as its key is read; nothing but white space may follow.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.hpp"

namespace kiv_backend {

struct CommandInner {
  std::string callback_name;
  // Objects hold each key once, sorted; a repeated key keeps its last value.
  nlohmann::json callback_args;
};

struct CommandMessage {
  CommandInner command;
};

// A whole payload holding one CommandMessage.
platform::json::Result<CommandMessage> parse_command_message(std::string_view payload);

} // namespace kiv_backend
