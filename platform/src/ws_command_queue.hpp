#pragma once
// The one queue through which every sender, on any thread, hands messages to
// the event loop. Bounded, and never waited on: a push that finds it full (or
// closed) fails at once, so neither the event loop's own thread nor a thread
// that holds a lock the event loop may be waiting for can block on it.
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>

#include "platform/ws_error.hpp"
#include "platform/ws_server.hpp"

namespace platform::ws {

class CommandQueue {
public:
  struct Command {
    ConnectionId connection;
    SharedText text;
  };

  // `wake` makes the event loop call take_all() soon; it is called once per
  // batch, when a command arrives in an empty queue, with the queue's lock held.
  CommandQueue(std::size_t capacity, std::function<void()> wake)
      : capacity_(capacity), wake_(std::move(wake)) {}

  std::expected<void, WsError> push(ConnectionId connection, SharedText text);

  // Everything queued so far, oldest first; the next push wakes the loop again.
  std::deque<Command> take_all();

  // Refuses every later push; `wake` is never called again.
  void close();

private:
  const std::size_t capacity_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Command> commands_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

} // namespace platform::ws
