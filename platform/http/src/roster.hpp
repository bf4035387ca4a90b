#pragma once
// The HTTP connections held at once, under a bound. Each is either waiting
// for a request (from when it takes its place, while a request trickles in,
// or idle kept alive after an answer) or being answered. At the bound, a
// connection that has waited a while (`patience`) gives its place to the
// next one, the one that has waited longest first, so that idle and trickling
// connections cannot keep a browser out: each gives way after that while.
// One being answered is never cut, nor one that has only just begun to wait,
// whose request may be in its socket already: when every place is taken by
// those, the newcomer waits, so a crowd whose requests are all being answered
// still keeps a browser waiting until one of them ends or has waited long
// enough.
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

    // From now on the connection waits for (the rest of) a request, and may
    // be cut to make room once it has waited `patience`.
    void waiting();
    // Its request has been read whole: it is answered, and safe, until it
    // waits again. False when it was chosen to be cut before that: it must
    // end without an answer.
    bool answering();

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
    // Otherwise, when to ask again at the latest: when the connection that
    // has waited longest may be cut, or Clock::time_point::max().
    Clock::time_point ask_again;
  };

  // `room_made` is called, on whichever thread made it, after has_room()
  // found none, once a place is free or a connection begins to wait.
  Roster(std::size_t bound, Clock::duration patience, std::function<void()> room_made);
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Whether a connection just taken may enter now. At the bound, the
  // connection that has waited longest is cut when it has waited `patience`
  // (unless one is on its way out already), and `room_made` follows once it
  // has left.
  Room has_room();

  // A connection just taken, waiting for its first request. `cut` is called
  // once, with the roster's lock held, when it is chosen to make room: it
  // must only hand the cut over to the connection's own strand, which ends
  // the connection's wait (and, by answering(), the connection).
  Place enter(std::function<void()> cut);

  // No more calls of `room_made`, as for a server going away.
  void stop_waking();

private:
  enum class State { waiting, answering, cut };
  struct Entry {
    std::function<void()> cut;
    State state;
    Clock::time_point waiting_since;
  };

  void leave(std::list<Entry>::iterator entry);
  // With the mutex held, when a place has been freed or a connection has
  // begun to wait: true when `room_made` is due, once per stall.
  bool wake_due();

  std::mutex mutex_;
  const std::size_t bound_;
  const Clock::duration patience_;
  std::function<void()> room_made_;
  // In the order they began to wait: the front has waited longest.
  std::list<Entry> waiting_;
  // Being answered, or cut and on their way out.
  std::list<Entry> busy_;
  std::size_t cutting_ = 0;
  // has_room() found none, and room_made has not been called since.
  bool stalled_ = false;
  bool waking_ = true;
};

} // namespace platform::http
