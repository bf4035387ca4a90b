#include "roster.hpp"

#include <algorithm>
#include <utility>

#include <sys/socket.h>

namespace platform::http {

Roster::Place::Place(Place&& other) noexcept
    : roster_(std::exchange(other.roster_, nullptr)), entry_(other.entry_) {}

Roster::Place::~Place() {
  if (roster_ != nullptr) {
    roster_->leave(entry_);
  }
}

void Roster::Place::waiting() {
  Roster& roster = *roster_;
  bool wake = false;
  {
    const std::lock_guard lock(roster.mutex_);
    if (entry_->state == State::shut_down) {
      return;
    }
    auto& from = entry_->state == State::waiting ? roster.waiting_ : roster.busy_;
    entry_->state = State::waiting;
    roster.waiting_.splice(roster.waiting_.end(), from, entry_);
    // A connection that can give its place, for an accept waiting for one.
    wake = roster.shutting_down_ == 0 && roster.wake_due();
  }
  if (wake) {
    roster.room_made_();
  }
}

bool Roster::Place::answering() {
  Roster& roster = *roster_;
  const std::lock_guard lock(roster.mutex_);
  if (entry_->state == State::shut_down) {
    return false;
  }
  if (entry_->state == State::waiting) {
    entry_->state = State::answering;
    roster.busy_.splice(roster.busy_.end(), roster.waiting_, entry_);
  }
  return true;
}

Roster::Roster(std::size_t bound, std::function<void()> room_made)
    : bound_(std::max<std::size_t>(bound, 1)), room_made_(std::move(room_made)) {}

bool Roster::has_room() {
  const std::lock_guard lock(mutex_);
  if (waiting_.size() + busy_.size() < bound_) {
    return true;
  }
  if (shutting_down_ == 0 && !waiting_.empty()) {
    // Shutting the socket down ends the connection's wait at once; its
    // coroutine then closes it and leaves. Closing it here instead would race
    // with that coroutine's own use of the descriptor.
    const auto oldest = waiting_.begin();
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->state = State::shut_down;
    busy_.splice(busy_.end(), waiting_, oldest);
    ++shutting_down_;
  }
  stalled_ = true;
  return false;
}

Roster::Place Roster::enter(int fd) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back({fd, State::waiting});
  return Place(*this, std::prev(waiting_.end()));
}

void Roster::stop_waking() {
  const std::lock_guard lock(mutex_);
  waking_ = false;
}

void Roster::leave(std::list<Entry>::iterator entry) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (entry->state == State::shut_down) {
      --shutting_down_;
    }
    (entry->state == State::waiting ? waiting_ : busy_).erase(entry);
    wake = wake_due();
  }
  if (wake) {
    room_made_();
  }
}

bool Roster::wake_due() {
  return std::exchange(stalled_, false) && waking_;
}

} // namespace platform::http
