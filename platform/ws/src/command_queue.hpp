#pragma once
// The one queue through which every sender, on any thread, hands messages to
// the event loop. Bounded for the other threads: a push from one of them that
// finds the queue full waits until the event loop has taken commands out. A
// push on the event loop's own thread never waits (only that thread makes
// room) and may go past the bound; each of its callbacks pushes at most one
// command per connection, and the loop takes them out itself.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>

#include "platform/ws/error.hpp"
#include "platform/ws/server.hpp"

namespace platform::ws {

class CommandQueue {
public:
  struct Command {
    ConnectionId connection;
    SharedText text;
  };

  // `wake` makes the event loop call take_all() soon; it is called once per
  // batch, when a command arrives in an empty queue, with the queue's lock
  // held. `on_loop_thread` tells whether the caller is the event loop's thread.
  CommandQueue(std::size_t capacity, std::function<void()> wake,
               std::function<bool()> on_loop_thread)
      : capacity_(capacity), wake_(std::move(wake)), on_loop_thread_(std::move(on_loop_thread)) {}

  std::expected<void, WsError> push(ConnectionId connection, SharedText text);

  // Everything queued so far, oldest first (what was set aside included); the
  // next push wakes the loop again.
  std::deque<Command> take_all();

  // On the event loop's thread while it waits for a lock that a waiting
  // sender may hold: sets everything queued aside for the next take_all(),
  // which makes room for the waiting senders, then waits briefly for the
  // queue to fill again.
  void make_room();

  // Refuses every later push and ends every wait; `wake` is never called again.
  void close();

private:
  // Commands the loop has set aside do not count against the bound.
  bool full() const { return commands_.size() >= capacity_; }

  const std::size_t capacity_;
  std::function<void()> wake_;
  std::function<bool()> on_loop_thread_;
  std::mutex mutex_;
  std::condition_variable room_made_;
  std::condition_variable filled_;
  std::deque<Command> set_aside_;
  std::deque<Command> commands_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

} // namespace platform::ws
