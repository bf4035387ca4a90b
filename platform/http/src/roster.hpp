#pragma once
// The HTTP connections held at once, under a bound. Each is either waiting
// for a request (from its accept, while a request trickles in, or idle kept
// alive between requests) or being answered. At the bound, the connection
// that has waited longest gives its place to the next one, so that idle and
// trickling connections cannot keep a browser out; one being answered is
// never cut.
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace platform::http {

class Roster {
  struct Entry;

public:
  // One connection's place in the roster, left when destroyed. Used from the
  // connection's own strand, one call at a time.
  class Place {
  public:
    Place(Place&& other) noexcept;
    Place& operator=(Place&&) = delete;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // From now on the connection waits for (the rest of) a request and may
    // be shut down to make room.
    void waiting();
    // Its request has been read whole: it is answered, and safe, until it
    // waits again. False when it was shut down to make room before that.
    bool answering();

  private:
    friend class Roster;
    Place(Roster& roster, std::list<Entry>::iterator entry) : roster_(&roster), entry_(entry) {}

    Roster* roster_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  // `room_made` is called, on whichever thread made it, once there is room
  // again after has_room() said there was none.
  Roster(std::size_t bound, std::function<void()> room_made);
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Whether a connection just taken may enter now. At the bound, the
  // connection that has waited longest for a request is shut down (unless
  // one is on its way out already) and the answer is no; `room_made` follows
  // once a place is free or a connection waits that can give its place.
  bool has_room();

  // A connection just taken, waiting for its first request. `fd` is its
  // socket, which must stay open for as long as the place is held: the
  // roster may shut it down (never close it) from another thread.
  Place enter(int fd);

  // No more calls of `room_made`, as for a server going away.
  void stop_waking();

private:
  enum class State { waiting, answering, shut_down };
  struct Entry {
    int fd;
    State state;
  };

  void leave(std::list<Entry>::iterator entry);
  // With the mutex held, when a place has been freed or a connection has
  // begun to wait: true when `room_made` is due, once per stall.
  bool wake_due();

  std::mutex mutex_;
  const std::size_t bound_;
  std::function<void()> room_made_;
  // In the order they began to wait: the front has waited longest.
  std::list<Entry> waiting_;
  // Being answered, or shut down and on their way out.
  std::list<Entry> busy_;
  std::size_t shutting_down_ = 0;
  // has_room() said no, and room_made has not been called since.
  bool stalled_ = false;
  bool waking_ = true;
};

} // namespace platform::http
