/*
 * Implements FollowingBrowser: join connects and takes the first push, and follow_to reads pushes
 * and hands each record to take, which checks host_time and the command queue. latest_ and
 * host_time_ carry what has been seen from one push to the next.
 */
#include "browsers.hpp"

namespace soak {

std::expected<FollowingBrowser, HarnessError> FollowingBrowser::join(std::uint16_t port,
                                                                     int joined_at) {
  auto client = WsClient::connect(port, milliseconds(10000));
  if (!client) {
    return std::unexpected(client.error());
  }
  // The browser is built before the first read, so that read goes through the client it now owns.
  FollowingBrowser browser(std::move(*client), joined_at);
  auto first = browser.client_.read_json(milliseconds(10000));
  if (!first) {
    return std::unexpected(first.error());
  }
  const auto record = record_of(*first);
  if (!record) {
    return std::unexpected(HarnessError("the first message: " + record.error().display()));
  }
  // Commands still queued in the record sent at accept may be older than the join.
  if (const auto& time = record->at("host_time"); time.is_number()) {
    // A record without a numeric host_time leaves the last time unchanged; it is -1 until one is
    // seen.
    browser.host_time_ = time.get<double>();
  }
  return browser;
}

std::expected<void, HarnessError> FollowingBrowser::take(const nlohmann::json& record) {
  if (const auto& time = record.at("host_time"); time.is_number()) {
    const double now = time.get<double>();
    // An equal time is accepted; only a decrease fails.
    if (now < host_time_) {
      return std::unexpected(HarnessError("host_time went back from " + std::to_string(host_time_) +
                                          " to " + std::to_string(now)));
    }
    host_time_ = now;
  }
  // The queue holds the newest command first; take them oldest first.
  const auto& queue = record.at("cmd_queue");
  for (auto command = queue.rbegin(); command != queue.rend(); ++command) {
    // With kFirstIntensity 1000, an intensity of 1003 gives round 3.
    const int round = command->at("SetChannel").at("intensity").get<int>() - kFirstIntensity;
    // Commands at or below latest_ were seen in an earlier push or come from before the join.
    if (round <= latest_) {
      continue; // still queued from before
    }
    // For example, latest_ 3 followed by round 5 means the command of round 4 never appeared.
    if (round != latest_ + 1) {
      return std::unexpected(HarnessError("after the command of round " + std::to_string(latest_) +
                                          " came that of round " + std::to_string(round) + ": " +
                                          record.dump()));
    }
    latest_ = round;
  }
  return {};
}

std::expected<void, HarnessError> FollowingBrowser::follow_to(int round, milliseconds timeout) {
  // Each read gets the whole timeout, so waiting over several pushes can take longer than
  // `timeout`.
  while (latest_ < round) {
    auto message = client_.read_json(timeout);
    if (!message) {
      return std::unexpected(HarnessError("waiting for round " + std::to_string(round) + " (seen " +
                                          std::to_string(latest_) +
                                          "): " + message.error().display()));
    }
    const auto record = record_of(*message);
    if (!record) {
      return std::unexpected(record.error());
    }
    if (auto taken = take(*record); !taken) {
      return taken;
    }
  }
  return {};
}

} // namespace soak
