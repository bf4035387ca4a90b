// The least a WebSocket push can cost on this machine: a bare Beast server on
// one event loop that sends each connection a small record when it connects
// and, whenever one sends set_chan, the same changed record to every
// connection. The fan-out figure runs the same load driver against it.
//
//     push_reference PORT        (listens on 127.0.0.1:PORT until killed)
#include <charconv>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// A message of the program's own size and shape: the start-up record with
// channel 1 at the given intensity.
std::string record(unsigned intensity) {
  // Only channel 1's intensity varies; the keys stand in sorted order, as in the program's pushed
  // message, so the size and shape match.
  return R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],)"
         R"("device":{"ch1":{"intensity":)" +
         std::to_string(intensity) +
         R"(,"num":1,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,)"
         R"("pulse_period_usec":10000},"ch2":{"intensity":1,"num":2,"num_pulses":100,)"
         R"("on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000},)"
         R"("ch3":{"intensity":1,"num":3,"num_pulses":100,"on_state":"Off",)"
         R"("pulse_duration_usec":1000,"pulse_period_usec":10000},"max_intensity":16032},)"
         R"("device_connection_status":{"state":{"CorrectDeviceConnected":""},)"
         R"("when":1734287654.1234567},"device_file":"/dev/vemoled",)"
         R"("host_time":1734287655.7654321}]}})";
}

class Connection;
// Holds each connection whose handshake succeeded; its shared_ptr keeps the Connection alive until
// a read fails and erases it.
std::set<std::shared_ptr<Connection>> connections;
// The latest record, immutable and shared, so one string can sit in many connections' queues at
// once; a new connection is first sent whatever this holds then.
std::shared_ptr<const std::string> current = std::make_shared<const std::string>(record(1));

class Connection : public std::enable_shared_from_this<Connection> {
public:
  explicit Connection(tcp::socket socket) : socket_(std::move(socket)) {}

  void start() {
    // The captured self keeps the Connection alive through the handshake; on error nothing else
    // holds it, so it is destroyed.
    socket_.async_accept([self = shared_from_this()](boost::system::error_code error) {
      if (error) {
        return;
      }
      connections.insert(self);
      self->push(current);
      self->read();
    });
  }

  void push(std::shared_ptr<const std::string> text) {
    outgoing_.push_back(std::move(text));
    // Only the push that makes the queue non-empty starts a write; later ones are chained by the
    // completion handler, so at most one async_write runs per stream.
    if (outgoing_.size() == 1) {
      write();
    }
  }

private:
  void read() {
    socket_.async_read(buffer_,
                       [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                         if (error) {
                           // Pending write handlers still hold self, so the Connection lives until
                           // they finish.
                           connections.erase(self);
                           return;
                         }
                         self->on_message(boost::beast::buffers_to_string(self->buffer_.data()));
                         self->buffer_.clear();
                         self->read();
                       });
  }

  // Takes the first "intensity": followed by digits anywhere in the message; for
  // {"intensity":12000} it builds record(12000). Without the key or a number after it the message
  // is ignored.
  static void on_message(const std::string& message) {
    constexpr std::string_view key = R"("intensity":)";
    const auto at = message.find(key);
    unsigned intensity = 0;
    if (at == std::string::npos || std::from_chars(message.data() + at + key.size(),
                                                   message.data() + message.size(), intensity)
                                           .ec != std::errc{}) {
      return;
    }
    // Strings already queued stay unchanged, since each queue entry holds its own pointer to the
    // older text.
    current = std::make_shared<const std::string>(record(intensity));
    for (const auto& connection : connections) {
      connection->push(current);
    }
  }

  void write() {
    socket_.text(true);
    socket_.async_write(asio::buffer(*outgoing_.front()),
                        [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                          // The finished message is popped before the next one is started, so the
                          // front is always the message in flight.
                          self->outgoing_.pop_front();
                          if (!error && !self->outgoing_.empty()) {
                            self->write();
                          }
                        });
  }

  websocket::stream<tcp::socket> socket_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> outgoing_;
};

void accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](boost::system::error_code error, tcp::socket socket) {
    if (!error) {
      // Disables Nagle's algorithm so each small message is sent at once rather than held for
      // coalescing.
      socket.set_option(tcp::no_delay(true));
      std::make_shared<Connection>(std::move(socket))->start();
    }
    // Re-armed after every attempt, failed or not, so the acceptor keeps listening and loop.run()
    // never runs out of work.
    accept(acceptor);
  });
}

} // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  // from_chars rejects a non-numeric start or a value above 65535, but accepts trailing characters
  // after the digits.
  if (argc != 2 ||
      std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), port).ec !=
          std::errc{}) {
    std::cerr << "usage: push_reference PORT\n";
    return 2;
  }
  asio::io_context loop;
  tcp::acceptor acceptor(loop, {asio::ip::make_address_v4("127.0.0.1"), port});
  accept(acceptor);
  // Everything runs on this one thread, so the global set and record are touched without locks.
  loop.run();
}
