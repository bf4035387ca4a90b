#include "roster.hpp"

#include <algorithm>
#include <utility>

namespace platform::http {

Roster::Place::Place(Place&& other) noexcept
    : roster_(std::exchange(other.roster_, nullptr)), entry_(other.entry_) {}

Roster::Place::~Place() {
  if (roster_ == nullptr) {
    return;
  }
  Roster& roster = *roster_;
  bool due = false;
  {
    const std::lock_guard lock(roster.mutex_);
    if (entry_->state == State::asked || entry_->state == State::cut) {
      --roster.giving_way_;
    }
    roster.list_of(entry_->state).erase(entry_);
    due = roster.wake_due();
  }
  roster.wake_if(due);
}

void Roster::Place::waiting(bool begun) {
  Roster& roster = *roster_;
  bool due = false;
  {
    const std::lock_guard lock(roster.mutex_);
    if (entry_->state != State::answering) {
      return;
    }
    roster.move(entry_, begun ? State::begun : State::idle);
    due = roster.wake_due();
  }
  roster.wake_if(due);
}

void Roster::Place::begun() {
  Roster& roster = *roster_;
  bool due = false;
  {
    const std::lock_guard lock(roster.mutex_);
    if (entry_->state == State::asked && entry_->asked_idle) {
      --roster.giving_way_; // declined: its request came before the cut
    } else if (entry_->state != State::idle) {
      return;
    }
    roster.move(entry_, State::begun);
    due = roster.wake_due();
  }
  roster.wake_if(due);
}

bool Roster::Place::answering() {
  Roster& roster = *roster_;
  bool due = false;
  {
    const std::lock_guard lock(roster.mutex_);
    switch (entry_->state) {
    case State::cut:
      return false;
    case State::answering:
      return true;
    case State::asked:
      --roster.giving_way_; // declined: its request came whole before the cut
      due = roster.wake_due();
      break;
    case State::idle:
    case State::begun:
      break;
    }
    roster.move(entry_, State::answering);
  }
  roster.wake_if(due);
  return true;
}

bool Roster::Place::settle_cut(bool request_waiting) {
  Roster& roster = *roster_;
  bool due = false;
  {
    const std::lock_guard lock(roster.mutex_);
    if (entry_->state != State::asked) {
      return entry_->state == State::cut;
    }
    if (!entry_->asked_idle || !request_waiting) {
      entry_->state = State::cut; // leaves its place when its service ends
      return true;
    }
    --roster.giving_way_;
    roster.move(entry_, State::begun);
    due = roster.wake_due();
  }
  roster.wake_if(due);
  return false;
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
  ++giving_way_;
  entry->ask_cut();
}

bool Roster::wake_due() {
  return std::exchange(stalled_, false) && waking_;
}

void Roster::wake_if(bool due) {
  if (due) {
    room_made_();
  }
}

} // namespace platform::http
