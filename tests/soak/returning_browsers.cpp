#include "returning_browsers.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "soak_program.hpp"

namespace soak {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::chrono::milliseconds kPause{50};

// One connection of the crowd, opened again each time it ends. Everything
// happens on the crowd's thread.
struct ReturningBrowsers::Member : std::enable_shared_from_this<Member> {
  Member(ReturningBrowsers& crowd, std::uint16_t port)
      : crowd(crowd), target(asio::ip::address_v4::loopback(), port), pause(crowd.context_) {}

  void open() {
    stream.emplace(crowd.context_);
    stream->next_layer().async_connect(target, [self = shared_from_this()](error_code failed) {
      if (failed) { // the program is not listening: not a close of its own
        self->open_after(kPause);
        return;
      }
      self->stream->async_handshake("127.0.0.1", "/", [self](error_code refused) {
        if (refused) {
          self->ended(false);
          return;
        }
        self->entered();
        self->read_next();
      });
    });
  }

  // Reads each push; Beast answers the pings that come meanwhile.
  void read_next() {
    buffer.clear();
    stream->async_read(buffer, [self = shared_from_this()](error_code code, std::size_t) {
      if (code) {
        self->ended(true);
        return;
      }
      self->read_next();
    });
  }

  void entered() { ++crowd.holding_; }

  // Closed by the program. One that was in opens again at once (once this
  // handler is done with the stream that ended); one turned away before its
  // handshake was done tries again after a pause, so that the program's line
  // for each refusal does not flood its log.
  void ended(bool was_in) {
    ++crowd.closed_;
    if (!was_in) {
      open_after(kPause);
      return;
    }
    --crowd.holding_;
    asio::post(crowd.context_, [self = shared_from_this()] { self->open(); });
  }

  void open_after(std::chrono::milliseconds delay) {
    pause.expires_after(delay);
    pause.async_wait([self = shared_from_this()](error_code code) {
      if (!code) {
        self->open();
      }
    });
  }

  ReturningBrowsers& crowd;
  tcp::endpoint target;
  asio::steady_timer pause;
  std::optional<websocket::stream<tcp::socket>> stream;
  boost::beast::flat_buffer buffer;
};

ReturningBrowsers::ReturningBrowsers(std::uint16_t port, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    members_.push_back(std::make_shared<Member>(*this, port));
    members_.back()->open();
  }
  thread_ = std::thread([this] { context_.run(); });
}

ReturningBrowsers::~ReturningBrowsers() {
  context_.stop();
  thread_.join();
}

bool ReturningBrowsers::wait_until_all_in(std::chrono::milliseconds timeout) const {
  return settle_to(
             members_.size(), [this] { return holding(); }, timeout) == members_.size();
}

} // namespace soak
