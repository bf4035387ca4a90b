#include "roster.hpp"

#include <algorithm>
#include <utility>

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
    if (entry_->state == State::cut) {
      return;
    }
    auto& from = entry_->state == State::waiting ? roster.waiting_ : roster.busy_;
    entry_->state = State::waiting;
    entry_->waiting_since = Clock::now();
    roster.waiting_.splice(roster.waiting_.end(), from, entry_);
    // A connection that can give its place in time, for an accept waiting for one.
    wake = roster.cutting_ == 0 && roster.wake_due();
  }
  if (wake) {
    roster.room_made_();
  }
}

bool Roster::Place::answering() {
  Roster& roster = *roster_;
  const std::lock_guard lock(roster.mutex_);
  if (entry_->state == State::cut) {
    return false;
  }
  if (entry_->state == State::waiting) {
    entry_->state = State::answering;
    roster.busy_.splice(roster.busy_.end(), roster.waiting_, entry_);
  }
  return true;
}

Roster::Roster(std::size_t bound, Clock::duration patience, std::function<void()> room_made)
    : bound_(std::max<std::size_t>(bound, 1)), patience_(patience),
      room_made_(std::move(room_made)) {}

Roster::Room Roster::has_room() {
  const std::lock_guard lock(mutex_);
  if (waiting_.size() + busy_.size() < bound_) {
    return {true, {}};
  }
  stalled_ = true;
  if (cutting_ > 0 || waiting_.empty()) {
    return {false, Clock::time_point::max()};
  }
  const auto oldest = waiting_.begin();
  const auto cuttable = oldest->waiting_since + patience_;
  if (Clock::now() < cuttable) {
    return {false, cuttable};
  }
  // From here on answering() refuses it, so it leaves whatever its strand
  // does first: end its read on the cut, or find its request read whole.
  oldest->state = State::cut;
  busy_.splice(busy_.end(), waiting_, oldest);
  ++cutting_;
  oldest->cut();
  return {false, Clock::time_point::max()};
}

Roster::Place Roster::enter(std::function<void()> cut) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back({std::move(cut), State::waiting, Clock::now()});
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
    if (entry->state == State::cut) {
      --cutting_;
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
