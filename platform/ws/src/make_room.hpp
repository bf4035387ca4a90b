#pragma once
// The choice of a place for a newcomer while every place is taken, by the
// rule Settings::max_connections states: a connection gives way only through
// its own give_way() or end_now(), on the event loop, never by its socket's
// number.
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "connection.hpp"

namespace platform::ws {

// The server's connections by id. Ids grow with every accept, so this is
// also the order in which they were accepted.
using Connections = std::map<ConnectionId, std::shared_ptr<Connection>>;

struct Room {
  enum class Verdict {
    Enter,  // there is a place for the newcomer now
    Refuse, // every place holds an open connection that keeps it
    Wait,   // a connection that may soon give way has not yet
  };
  Verdict verdict;
  // For Wait: when to ask again at the latest, as a request then unfinished
  // may be cut; none when only a connection's next step (moved_on) or its
  // end can change the answer.
  std::optional<Connection::Clock::time_point> ask_again;
};

// Whether a newcomer from `newcomer` may enter. The connection whose place
// it takes is ended here and removed from `connections`; one taken from an
// address holding the most places is logged at error level.
Room make_room(Connections& connections, const boost::asio::ip::address& newcomer,
               const Settings& settings);

} // namespace platform::ws
