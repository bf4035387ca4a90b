#include "make_room.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "reporting.hpp"

namespace platform::ws {
namespace {

using Stage = Connection::Stage;

// Every place holds an open connection: the newest connection of the address
// holding the most places (of two holding as many, the one whose connection
// came last) gives way, unless the newcomer's address holds as many itself.
Room take_from_the_most(Connections& connections, const boost::asio::ip::address& newcomer,
                        const Settings& settings) {
  std::map<boost::asio::ip::address, std::size_t> held;
  for (const auto& [id, connection] : connections) {
    ++held[connection->peer()];
  }
  std::size_t most = 0;
  auto newest = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (const std::size_t count = held[it->second->peer()]; count >= most) {
      most = count;
      newest = it;
    }
  }
  const auto mine = held.find(newcomer);
  const std::size_t newcomers = mine == held.end() ? 0 : mine->second;
  if (newest == connections.end() || newcomers >= most) {
    return {Room::Verdict::Refuse, std::nullopt};
  }
  report_error(WsError::capacity("already serving " + std::to_string(settings.max_connections) +
                                 " connections, " + std::to_string(most) + " of them from " +
                                 newest->second->peer().to_string() + "; its newest, connection " +
                                 std::to_string(newest->first) +
                                 ", is closed for a new connection from " + newcomer.to_string() +
                                 ", which holds " + std::to_string(newcomers)));
  newest->second->end_now();
  connections.erase(newest);
  return {Room::Verdict::Enter, std::nullopt};
}

} // namespace

Room make_room(Connections& connections, const boost::asio::ip::address& newcomer,
               const Settings& settings) {
  if (connections.size() < settings.max_connections) {
    return {Room::Verdict::Enter, std::nullopt};
  }
  const auto now = Connection::Clock::now();
  bool unsettled = false; // a connection that may give way later, or move on
  std::optional<Connection::Clock::time_point> ask_again;
  // First one that has sent nothing, then one whose request is unfinished
  // after its while; each time the one accepted first.
  for (const Stage stage : {Stage::Silent, Stage::Begun}) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      Connection& connection = *it->second;
      if (connection.stage() != stage) {
        continue;
      }
      const auto due = stage == Stage::Silent
                           ? connection.accepted_at()
                           : connection.accepted_at() + settings.unfinished_request_wait;
      if (due <= now && connection.give_way()) {
        connections.erase(it);
        return {Room::Verdict::Enter, std::nullopt};
      }
      unsettled = true;
      if (due > now) {
        ask_again = ask_again ? std::min(*ask_again, due) : due;
      }
    }
  }
  // A request read whole is never cut; its handshake ends soon, either way.
  unsettled = unsettled || std::ranges::any_of(connections, [](const auto& entry) {
                return entry.second->stage() == Stage::Answered;
              });
  if (unsettled) {
    return {Room::Verdict::Wait, ask_again};
  }
  return take_from_the_most(connections, newcomer, settings);
}

} // namespace platform::ws
