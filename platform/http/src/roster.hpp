#pragma once
// The HTTP connections held at once, under a bound. Each is idle (nothing of
// a request has come: just taken, or kept alive after an answer), receiving a
// request that has begun to arrive, or being answered. At the bound room is
// taken from whoever cannot use it right now:
// - an idle connection gives its place at once, the one idle longest first,
//   unless its request is in its socket by the time its own strand carries
//   the cut out: then it declines and the next one is asked;
// - one whose request has begun gives its place once it has waited
//   `wait_for_rest` for the rest, the one that began first first (a
//   browser's request comes whole, in one segment);
// - one being answered never; its write time-out bounds it.
// While none can give way, the newcomer waits until a place is free, a
// connection becomes idle, or a begun one has waited its while.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace platform::http {

class Roster {
  struct Entry;

public:
  using Clock = std::chrono::steady_clock;

  // One connection's place in the roster, left when destroyed. Used from the
  // connection's own strand, one call at a time.
  class Place {
  public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // Kept alive after an answer: idle again, or, with the next request's
    // first bytes already read (`begun`), receiving it.
    void waiting(bool begun);
    // The first bytes of a request have come.
    void begun();
    // Its request has been read whole: it is answered, and safe, until it
    // waits again. False when it has been cut: it must end without an answer.
    bool answering();
    // Carries out, on the connection's strand, a cut the roster asked for.
    // `request_waiting` tells whether bytes wait unread in its socket. True
    // when the connection is cut and must be shut down; false when it
    // declines (its request has come), and the roster asks the next one.
    bool settle_cut(bool request_waiting);

  private:
    friend class Roster;
    Place(Roster& roster, std::list<Entry>::iterator entry) : roster_(&roster), entry_(entry) {}

    Roster* roster_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  // What has_room() found.
  struct Room {
    // The connection may enter now.
    bool free;
    // Otherwise, when to ask again at the latest: when the connection whose
    // request began first may be cut, or Clock::time_point::max().
    Clock::time_point ask_again;
  };

  // `room_made` is called, on whichever thread made it, after has_room()
  // found none, once something changed that may give room: a place freed, a
  // connection idle or begun, a cut declined.
  Roster(std::size_t bound, Clock::duration wait_for_rest, std::function<void()> room_made);
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Whether a connection just taken may enter now. At the bound it asks a
  // connection to give way, as described above, and the newcomer takes its
  // place at once (a few may be asked at once, while their cuts are carried
  // out); when none can, `room_made` follows once something changed.
  Room has_room();

  // A connection just taken, idle. `ask_cut` is called, with the roster's
  // lock held, when it is asked to give way: it must only hand the cut over
  // to the connection's own strand, which calls settle_cut().
  Place enter(std::function<void()> ask_cut);

  // No more calls of `room_made`, as for a server going away.
  void stop_waking();

private:
  enum class State { idle, begun, answering, asked, cut };
  struct Entry {
    std::function<void()> ask_cut;
    State state;
    // Since it became idle, or since its request began.
    Clock::time_point since;
    // When asked: whether it was asked as an idle one.
    bool asked_idle = false;
  };

  std::list<Entry>& list_of(State state);
  // Moves the entry to the end of the list of `state`, with the mutex held;
  // counts the connections asked to give way.
  void move(std::list<Entry>::iterator entry, State state);
  void ask(std::list<Entry>::iterator entry);
  class Change;

  // Connections asked to give way and not yet gone or declined, at most: so
  // many descriptors may be held over the bound for a moment.
  static constexpr std::size_t kMostGivingWay = 16;

  std::mutex mutex_;
  const std::size_t bound_;
  const Clock::duration wait_for_rest_;
  std::function<void()> room_made_;
  // In the order they became idle: the front has been idle longest.
  std::list<Entry> idle_;
  // In the order their requests began.
  std::list<Entry> begun_;
  // Being answered, asked to give way, or cut and on their way out.
  std::list<Entry> busy_;
  // Asked or cut, and not yet left or declined: counted as gone.
  std::size_t giving_way_ = 0;
  // has_room() found none, and room_made has not been called since.
  bool stalled_ = false;
  bool waking_ = true;
};

} // namespace platform::http
