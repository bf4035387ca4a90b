#include "vemo_host_server/set_chan.hpp"

#include <cstdio>
#include <string>

#include "device_types/json.hpp"
#include "log_target.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"

namespace vemo_host_server {

std::expected<void, kiv_backend::CallbackFailed>
set_chan(Store& store, const nlohmann::json& callback_args, kiv_backend::ConnectionId) {
  const std::string text = platform::json::to_text(callback_args);
  const auto state = device_types::read_channel_state_json(text);
  if (!state) {
    // A value of the browser's that the refusal quotes is already cut there.
    platform::log::error(kLogTarget, "parsing JSON: " + state.error().display());
    return std::unexpected(kiv_backend::CallbackFailed{});
  }
  // Printed before the channel number is looked at, so an unusable one shows too.
  const std::string line = "new channel state received: " + device_types::debug(*state) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  auto guard = kiv_backend::begin_modify(store);
  StoreType& record = guard.value();
  // The channel is changed on a copy first, so that a full queue leaves it as it was.
  device_types::DeviceState device = record.device;
  const bool valid = device.set_channel(*state);
  const bool room = record.cmd_queue.size() < kMaxQueuedCommands;
  if (valid && room) {
    record.device = device;
    record.cmd_queue.insert(record.cmd_queue.begin(), device_types::SetChannel{*state});
  }
  kiv_backend::finish_modify(std::move(guard));
  if (!valid) {
    return std::unexpected(kiv_backend::CallbackFailed{});
  }
  if (!room) {
    platform::log::error(kLogTarget, "command queue full (" + std::to_string(kMaxQueuedCommands) +
                                         " commands waiting for the device), channel state "
                                         "not taken");
    return std::unexpected(kiv_backend::CallbackFailed{});
  }
  return {};
}

} // namespace vemo_host_server
