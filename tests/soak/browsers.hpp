#pragma once
// Browsers that follow the commands of a run: each checks that the pushes it
// receives keep host_time from going back and show every command, in the
// order sent, from the one it joined at on.
#include <string>

#include "soak_program.hpp"

namespace soak {

// Commands carry intensity kFirstIntensity + their round.
inline constexpr int kFirstIntensity = 1000;

class FollowingBrowser {
public:
  // Connects and takes the record sent at accept; `joined_at` is the first
  // round whose command it must see.
  static std::expected<FollowingBrowser, HarnessError> join(std::uint16_t port, int joined_at);

  // Reads pushes until the command of `round` has been seen; an error tells
  // what went wrong (a skipped command, time going back, a time-out).
  std::expected<void, HarnessError> follow_to(int round, milliseconds timeout);

  WsClient& client() { return client_; }

private:
  FollowingBrowser(WsClient client, int joined_at)
      : client_(std::move(client)), latest_(joined_at - 1) {}
  std::expected<void, HarnessError> take(const nlohmann::json& record);

  WsClient client_;
  int latest_;              // the latest round whose command was seen
  double host_time_ = -1.0; // the latest host_time seen
};

} // namespace soak
