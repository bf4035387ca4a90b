/*
 * Implements the bounded command queue and the sender that feeds it.
 */
#include "ws_command_queue.hpp"

#include <memory>
#include <string>
#include <utility>

namespace platform::ws {

std::expected<void, WsError> CommandQueue::push(ConnectionId connection, SharedText text) {
  const std::lock_guard lock(mutex_);
  // After close(), every push fails, so wake_ is never called again.
  if (closed_) {
    return std::unexpected(WsError::queue("cannot queue a message: the event loop has ended"));
  }
  // A capacity of 0 refuses every push.
  if (commands_.size() >= capacity_) {
    return std::unexpected(WsError::queue("cannot queue a message: the command queue is full (" +
                                          std::to_string(capacity_) + " commands)"));
  }
  commands_.push_back({connection, std::move(text)});
  // Only the first push since the last take_all wakes the loop; later pushes join the same batch.
  if (!wake_pending_) {
    wake_pending_ = true;
    wake_();
  }
  return {};
}

std::deque<CommandQueue::Command> CommandQueue::take_all() {
  const std::lock_guard lock(mutex_);
  wake_pending_ = false;
  // Hands over every command and leaves the queue empty.
  return std::exchange(commands_, {});
}

void CommandQueue::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  // Commands still queued are dropped, not delivered.
  commands_.clear();
}

std::expected<void, WsError> Sender::send(std::string text) const {
  return send(std::make_shared<const std::string>(std::move(text)));
}

std::expected<void, WsError> Sender::send(SharedText text) const {
  // A null text is refused before the queue is touched.
  if (!text) {
    return std::unexpected(WsError::internal("cannot queue a message: it has no text"));
  }
  return queue_->push(id_, std::move(text));
}

} // namespace platform::ws
