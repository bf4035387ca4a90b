/*
 * Implements the bounded command queue between Senders and the event loop. push appends a
 * connection's text under the mutex and wakes the loop only when no wake is already pending.
 * take_all hands the loop every queued command, set-aside ones first, and releases waiting
 * senders. make_room lets the loop drain the queue into set_aside_ while the loop is blocked on
 * some other lock. close ends the queue and drops whatever it still holds.
 */
#include "command_queue.hpp"

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace platform::ws {
namespace {

// How long the event loop waits for the queue to fill again before it tries
// the lock it wants once more.
constexpr std::chrono::milliseconds kRoomPause{1};

} // namespace

std::expected<void, WsError> CommandQueue::push(ConnectionId connection, SharedText text) {
  // A push from the loop's own thread must not wait, because only that thread takes commands out;
  // a wait there would never end.
  const bool from_loop = on_loop_thread_();
  std::unique_lock lock(mutex_);
  if (!from_loop) {
    // Waits until there is room or the queue is closed, so close() also releases blocked senders,
    // which then fail with a Queue error.
    room_made_.wait(lock, [this] { return closed_ || !full(); });
  }
  if (closed_) {
    return std::unexpected(WsError::queue("cannot queue a message: the event loop has ended"));
  }
  commands_.push_back({connection, std::move(text)});
  // make_room waits on filled_, so this signal lets the loop drain again before its pause runs
  // out.
  if (full()) {
    filled_.notify_one();
  }
  // wake_pending_ folds many pushes into one wake_ call until take_all clears it. wake_ runs while
  // the mutex is held.
  if (!wake_pending_) {
    wake_pending_ = true;
    wake_();
  }
  return {};
}

std::deque<CommandQueue::Command> CommandQueue::take_all() {
  const std::lock_guard lock(mutex_);
  wake_pending_ = false;
  // Set-aside commands were queued earlier than those still in commands_, so they go first and the
  // sending order is kept.
  std::deque<Command> taken = std::exchange(set_aside_, {});
  taken.insert(taken.end(), std::make_move_iterator(commands_.begin()),
               std::make_move_iterator(commands_.end()));
  commands_.clear();
  room_made_.notify_all();
  return taken;
}

void CommandQueue::make_room() {
  std::unique_lock lock(mutex_);
  set_aside_.insert(set_aside_.end(), std::make_move_iterator(commands_.begin()),
                    std::make_move_iterator(commands_.end()));
  commands_.clear();
  room_made_.notify_all();
  // Returns after at most kRoomPause, or sooner when a push fills the queue again.
  filled_.wait_for(lock, kRoomPause, [this] { return full(); });
}

void CommandQueue::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  // Queued commands are discarded here even though their pushes had already reported success.
  set_aside_.clear();
  commands_.clear();
  room_made_.notify_all();
}

std::expected<void, WsError> Sender::send(std::string text) const {
  return send(std::make_shared<const std::string>(std::move(text)));
}

std::expected<void, WsError> Sender::send(SharedText text) const {
  if (!text) {
    return std::unexpected(WsError::internal("cannot queue a message: it has no text"));
  }
  return queue_->push(id_, std::move(text));
}

void Sender::make_room() const {
  queue_->make_room();
}

} // namespace platform::ws
