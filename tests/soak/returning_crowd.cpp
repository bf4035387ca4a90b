/*
 * Keeps a fixed set of non-blocking loopback connections open from one background thread. run
 * begins each one with begin, then loops on poll until stopping_ is set: it completes connects,
 * queues the conduct's bytes, sends what fits, and reads and drops whatever arrives. A connection
 * that fails or is closed by the program is begun again at once, and one whose connect itself
 * failed is begun again after kRetryPause. Each pass publishes the connected and unsent counts
 * into atomics, which the accessors read from other threads.
 */
#include "returning_crowd.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/fd/unique_fd.hpp"
#include "soak_program.hpp"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// After a connect that failed at once (the listen backlog refused it), the
// next try waits this long instead of spinning.
constexpr std::chrono::milliseconds kRetryPause{100};
// How long one pass waits for something to happen at most.
constexpr std::chrono::milliseconds kLook{20};

// One connection's state. A Member without a valid descriptor is waiting, and run begins it again
// once next_time has passed.
struct Member {
  platform::UniqueFd fd;
  bool connected = false;
  std::string unsent;
  std::size_t filler = 0;     // bytes still to send after `unsent`
  std::size_t next_piece = 0; // where in the repeated text the next piece begins
  // Before connecting, this is when to try again; once connected, it is when the next repeated
  // piece is due.
  Clock::time_point next_time;
};

// Begins a non-blocking connect; the member waits for it to complete.
void begin(Member& member, std::uint16_t port, Clock::time_point now) {
  // Resets every field, so a returning connection starts over with nothing unsent and its piece
  // position back at zero.
  member = Member{};
  member.fd = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  member.next_time = now;
  // socket failed, for instance at the descriptor limit: the member stays without a descriptor and
  // retries after the pause.
  if (!member.fd.valid()) {
    member.next_time = now + kRetryPause;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect normally fails with EINPROGRESS; poll later reports that it finished,
  // and connect_succeeded reads the outcome.
  if (::connect(member.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 &&
      errno != EINPROGRESS) {
    member.fd = platform::UniqueFd();
    member.next_time = now + kRetryPause;
  }
}

// A failing getsockopt also counts as a failed connect.
bool connect_succeeded(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Sends what the socket takes now; false when the connection has failed.
bool send_what_fits(Member& member) {
  // Filler larger than this buffer goes out in slices. For example, 1048575 bytes take 63 full
  // slices and one of 16383.
  static const std::string kFiller(16384, 'x');
  while (!member.unsent.empty() || member.filler > 0) {
    // The unsent text goes first; filler starts only once that text is empty.
    const bool filling = member.unsent.empty();
    const std::string_view next =
        filling ? std::string_view(kFiller).substr(0, member.filler) : member.unsent;
    const ssize_t sent = ::send(member.fd.get(), next.data(), next.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      // A full send buffer is not a failure, and the rest waits for the next POLLOUT; any other
      // error ends the connection.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (filling) {
      member.filler -= static_cast<std::size_t>(sent);
    } else {
      member.unsent.erase(0, static_cast<std::size_t>(sent));
    }
  }
  return true;
}

// Reads and drops what has come; false once the program has closed or reset it.
bool drain(Member& member) {
  char chunk[16384];
  for (;;) {
    // Keeps reading until nothing is left, so incoming data never piles up in this socket.
    const ssize_t count = ::recv(member.fd.get(), chunk, sizeof chunk, 0);
    if (count > 0) {
      continue;
    }
    // Zero means the program closed the connection, and any error other than EAGAIN means it
    // failed; both report it as gone.
    return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

} // namespace

// The thread is declared last, so it starts after count_ and unsent_ are set; unsent_ starts at
// count, so all_sent is false until the first pass.
ReturningCrowd::ReturningCrowd(std::uint16_t port, std::size_t count, Conduct conduct)
    : count_(count), unsent_(count),
      thread_([this, port, count, conduct = std::move(conduct)] { run(port, count, conduct); }) {}

ReturningCrowd::~ReturningCrowd() {
  // run's loop notices this within one kLook poll timeout, and the members' descriptors close when
  // its vector goes away.
  stopping_ = true;
  thread_.join();
}

bool ReturningCrowd::wait_until_all_in(std::chrono::milliseconds timeout) const {
  return settle_to(
             count_, [this] { return holding(); }, timeout) == count_;
}

void ReturningCrowd::run(std::uint16_t port, std::size_t count, const Conduct& conduct) {
  std::vector<Member> members(count);
  auto now = Clock::now();
  for (auto& member : members) {
    begin(member, port, now);
  }
  std::vector<pollfd> polled(count);
  while (!stopping_) {
    for (std::size_t i = 0; i < count; ++i) {
      const Member& member = members[i];
      // POLLOUT is asked for while a connect is pending, since its completion shows as writable,
      // or while bytes remain to send.
      const bool sending = !member.connected || !member.unsent.empty() || member.filler > 0;
      // poll skips an entry with a negative fd.
      polled[i] = {member.fd.valid() ? member.fd.get() : -1,
                   static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    }
    ::poll(polled.data(), polled.size(), static_cast<int>(kLook.count()));
    now = Clock::now();
    std::size_t connected = 0;
    std::size_t unsent = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Member& member = members[i];
      if (!member.fd.valid()) {
        if (now >= member.next_time) {
          begin(member, port, now);
        }
        ++unsent;
        continue;
      }
      const short events = polled[i].revents;
      bool alive = true;
      // Any event on a pending connect means it finished.
      if (!member.connected && events != 0) {
        alive = connect_succeeded(member.fd.get());
        member.connected = alive;
        member.unsent = conduct.on_connect;
        member.filler = conduct.filler;
        member.next_time = now;
        if (!alive) {
          // begin sets next_time to now, so the pause is set after it; a refusal is not counted in
          // returns_.
          begin(member, port, now); // refused: tried again after a pause
          member.next_time = now + kRetryPause;
          ++unsent;
          continue;
        }
      }
      if (member.connected) {
        if (!conduct.repeated.empty() && now >= member.next_time) {
          // With a piece of 1, one byte is added each period, wrapping to the text's start after
          // its last byte; a piece larger than the text is capped at its length.
          const std::size_t take = std::min(conduct.piece, conduct.repeated.size());
          for (std::size_t b = 0; b < take; ++b) {
            member.unsent += conduct.repeated[(member.next_piece + b) % conduct.repeated.size()];
          }
          member.next_piece = (member.next_piece + take) % conduct.repeated.size();
          member.next_time = now + conduct.every;
        }
        // The short-circuit stops at the first failure and skips draining when nothing is
        // readable; a hangup or error from poll also ends the connection.
        alive = send_what_fits(member) && ((events & POLLIN) == 0 || drain(member)) &&
                (events & (POLLHUP | POLLERR)) == 0;
      }
      if (!alive) {
        ++returns_;
        begin(member, port, now);
        ++unsent;
        continue;
      }
      connected += member.connected ? 1 : 0;
      // A connected member counts as unsent until its opening text, filler and any queued piece
      // are all out.
      unsent += member.connected && member.unsent.empty() && member.filler == 0 ? 0 : 1;
    }
    // Published once per pass, so readers see the counts from the last finished pass.
    connected_ = connected;
    unsent_ = unsent;
  }
}

} // namespace soak
