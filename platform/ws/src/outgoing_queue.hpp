#pragma once
// The messages waiting to be written to one connection, oldest first, with a
// bound on the bytes they hold: a connection whose peer does not read (or
// never completes its handshake) cannot make them grow without limit.
#include <cstddef>
#include <deque>
#include <string>

#include "platform/ws/server.hpp"

namespace platform::ws {

class OutgoingQueue {
public:
  explicit OutgoingQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // False, and nothing queued, when the message would take the waiting bytes
  // over the bound. A message on its own in the queue is always taken.
  bool push(SharedText text);

  std::size_t max_bytes() const { return max_bytes_; }
  bool empty() const { return messages_.empty(); }
  const std::string& front() const { return *messages_.front(); }
  void pop();

private:
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::deque<SharedText> messages_;
};

} // namespace platform::ws
