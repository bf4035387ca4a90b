#include "roster.hpp"

#include <algorithm>
#include <utility>

namespace platform::http {

Roster::Place::Place(Place&& other) noexcept
    : roster_(std::exchange(other.roster_, nullptr)), entry_(other.entry_) {}

// Holds the roster's lock for one change of a place; once the lock is let go,
// wakes an accept that found no room, as the change may have made some.
class Roster::Change {
public:
  explicit Change(Roster& roster) : roster_(roster), lock_(roster.mutex_) {}
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  ~Change() {
    const bool due = std::exchange(roster_.stalled_, false) && roster_.waking_;
    lock_.unlock();
    if (due) {
      roster_.room_made_();
    }
  }

private:
  Roster& roster_;
  std::unique_lock<std::mutex> lock_;
};

Roster::Place::~Place() {
  if (roster_ == nullptr) {
    return;
  }
  const Change change(*roster_);
  if (entry_->state == State::asked || entry_->state == State::cut) {
    --roster_->giving_way_;
  }
  roster_->list_of(entry_->state).erase(entry_);
}

void Roster::Place::waiting(bool begun) {
  const Change change(*roster_);
  if (entry_->state == State::answering) {
    roster_->move(entry_, begun ? State::begun : State::idle);
  }
}

void Roster::Place::begun() {
  const Change change(*roster_);
  // Asked as an idle one, it declines: its request came before the cut.
  if (entry_->state == State::idle || (entry_->state == State::asked && entry_->asked_idle)) {
    roster_->move(entry_, State::begun);
  }
}

bool Roster::Place::answering() {
  const Change change(*roster_);
  if (entry_->state == State::cut) {
    return false;
  }
  // Asked, it declines: its request came whole before the cut.
  if (entry_->state != State::answering) {
    roster_->move(entry_, State::answering);
  }
  return true;
}

bool Roster::Place::settle_cut(bool request_waiting) {
  const Change change(*roster_);
  if (entry_->state == State::asked) {
    if (entry_->asked_idle && request_waiting) {
      roster_->move(entry_, State::begun); // declines: its request has come
    } else {
      entry_->state = State::cut; // leaves its place when its service ends
    }
  }
  return entry_->state == State::cut;
}

Roster::Roster(std::size_t bound, Clock::duration wait_for_rest, std::function<void()> room_made)
    : bound_(std::max<std::size_t>(bound, 1)), wait_for_rest_(wait_for_rest),
      room_made_(std::move(room_made)) {}

Roster::Room Roster::has_room() {
  const std::lock_guard lock(mutex_);
  // A connection asked to give way counts as gone already, so that the
  // newcomer enters at once, while the cut is carried out on the asked
  // one's strand; should it decline, the bound is over by one until the next
  // ask or leave.
  const auto held = [this] { return idle_.size() + begun_.size() + busy_.size() - giving_way_; };
  if (held() < bound_) {
    return {true, {}};
  }
  stalled_ = true;
  while (held() >= bound_) {
    if (giving_way_ >= kMostGivingWay) {
      return {false, Clock::time_point::max()};
    }
    if (!idle_.empty()) {
      ask(idle_.begin());
      continue;
    }
    if (begun_.empty()) {
      return {false, Clock::time_point::max()};
    }
    const auto cuttable = begun_.front().since + wait_for_rest_;
    if (Clock::now() < cuttable) {
      return {false, cuttable};
    }
    ask(begun_.begin());
  }
  stalled_ = false;
  return {true, {}};
}

Roster::Place Roster::enter(std::function<void()> ask_cut) {
  const std::lock_guard lock(mutex_);
  idle_.push_back({std::move(ask_cut), State::idle, Clock::now()});
  return Place(*this, std::prev(idle_.end()));
}

void Roster::stop_waking() {
  const std::lock_guard lock(mutex_);
  waking_ = false;
}

std::list<Roster::Entry>& Roster::list_of(State state) {
  switch (state) {
  case State::idle:
    return idle_;
  case State::begun:
    return begun_;
  case State::answering:
  case State::asked:
  case State::cut:
    break;
  }
  return busy_;
}

void Roster::move(std::list<Entry>::iterator entry, State state) {
  // An asked connection counts as gone until it leaves or declines.
  if (entry->state == State::asked) {
    --giving_way_;
  }
  if (state == State::asked) {
    ++giving_way_;
  }
  auto& from = list_of(entry->state);
  entry->state = state;
  if (state == State::idle || state == State::begun) {
    entry->since = Clock::now();
  }
  auto& to = list_of(state);
  to.splice(to.end(), from, entry);
}

void Roster::ask(std::list<Entry>::iterator entry) {
  entry->asked_idle = entry->state == State::idle;
  move(entry, State::asked);
  entry->ask_cut();
}

} // namespace platform::http
