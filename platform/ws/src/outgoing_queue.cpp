/*
 * Keeps a running byte count, so push checks the bound and pop gives the bytes back.
 */
#include "outgoing_queue.hpp"

namespace platform::ws {

bool OutgoingQueue::push(SharedText text) {
  // A message into an empty queue is always taken, even one larger than the bound.
  if (!messages_.empty() && bytes_ + text->size() > max_bytes_) {
    return false;
  }
  bytes_ += text->size();
  messages_.push_back(std::move(text));
  return true;
}

void OutgoingQueue::pop() {
  bytes_ -= messages_.front()->size();
  messages_.pop_front();
}

} // namespace platform::ws
