#include "vemo_host_server/set_chan.hpp"

#include <cstdio>

#include "device_types/json.hpp"
#include "log_target.hpp"
#include "platform/json_writer.hpp"
#include "platform/log.hpp"

namespace vemo_host_server {

std::expected<void, kiv_backend::CallbackFailed>
set_chan(Store& store, const nlohmann::json& callback_args, kiv_backend::ConnectionId) {
  const std::string text = platform::json::to_text(callback_args);
  const auto state = device_types::read_channel_state_json(text);
  if (!state) {
    platform::log::error(kLogTarget, "parsing JSON: " + state.error().display());
    return std::unexpected(kiv_backend::CallbackFailed{});
  }
  // Printed before the channel number is looked at, so an unusable one shows too.
  const std::string line = "new channel state received: " + device_types::debug(*state) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  auto guard = kiv_backend::begin_modify(store);
  StoreType& record = guard.value();
  const bool stored = record.device.set_channel(*state);
  if (stored) {
    record.cmd_queue.insert(record.cmd_queue.begin(), device_types::SetChannel{*state});
  }
  kiv_backend::finish_modify(std::move(guard));
  if (!stored) {
    return std::unexpected(kiv_backend::CallbackFailed{});
  }
  return {};
}

} // namespace vemo_host_server
