/*
 * Drives a Beast WebSocket client synchronously. Each call arms the tcp_stream expiry with limit_,
 * starts one async operation, and runs the private io_context until that operation completes. The
 * result lands in a local error_code captured by reference. Once a read fails, or close or reset
 * runs, open_ is false and later sends and reads return at once. The file also holds a server run
 * on its own thread and a thread-safe log sink.
 */
#include "ws_test_client.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "platform/log.hpp"

namespace platform::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;

std::string masked_frame(std::uint8_t opcode, std::string_view payload, bool final) {
  // The first byte carries the FIN bit 0x80 when final is true, or'ed with the opcode.
  std::string frame(1, static_cast<char>((final ? 0x80 : 0x00) | opcode));
  if (payload.size() < 126) {
    // 0x80 is the mask bit that every client frame must carry; lengths up to 125 fit in the same
    // byte.
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    // Example: 300 bytes gives marker 126 followed by 0x01 0x2C, and 70000 bytes gives marker 127
    // followed by eight length bytes, most significant first.
    const int bytes = payload.size() <= 0xFFFF ? 2 : 8;
    frame += static_cast<char>(0x80 | (bytes == 2 ? 126 : 127));
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
      frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
  }
  // Four zero key bytes follow, then the payload copied as given.
  return frame + std::string(4, '\0') + std::string(payload);
}

WsClient::WsClient(std::uint16_t port, std::chrono::seconds limit) : port_(port), limit_(limit) {
  beast::error_code result = asio::error::timed_out;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::get_lowest_layer(stream_).expires_after(limit_);
  beast::get_lowest_layer(stream_).async_connect(endpoint,
                                                 [&](beast::error_code error) { result = error; });
  context_.run();
  // Only the TCP connection is made here; the WebSocket handshake waits for handshake().
  tcp_connected_ = !result;
}

bool WsClient::handshake(std::string_view origin) {
  if (!tcp_connected_) {
    return false;
  }
  if (!origin.empty()) {
    stream_.set_option(beast::websocket::stream_base::decorator(
        [origin = std::string(origin)](beast::websocket::request_type& request) {
          request.set(beast::http::field::origin, origin);
        }));
  }
  beast::error_code result = asio::error::timed_out;
  // run() has returned after the previous operation, and without restart the next run() would
  // return at once without doing the work.
  context_.restart();
  beast::get_lowest_layer(stream_).expires_after(limit_);
  stream_.async_handshake("127.0.0.1:" + std::to_string(port_), "/",
                          [&](beast::error_code error) { result = error; });
  context_.run();
  open_ = !result;
  return open_;
}

namespace {

bool write_message(boost::beast::websocket::stream<boost::beast::tcp_stream>& stream,
                   asio::io_context& context, std::chrono::seconds limit, std::string_view data,
                   bool text) {
  beast::error_code result = asio::error::timed_out;
  // Needed for the same reason as in the members: the shared io_context has already run to
  // completion once.
  context.restart();
  beast::get_lowest_layer(stream).expires_after(limit);
  stream.text(text);
  stream.async_write(asio::buffer(data.data(), data.size()),
                     [&](beast::error_code error, std::size_t) { result = error; });
  context.run();
  return !result;
}

} // namespace

bool WsClient::send_text(std::string_view text) {
  return open_ && write_message(stream_, context_, limit_, text, true);
}

bool WsClient::send_binary(std::string_view bytes) {
  return open_ && write_message(stream_, context_, limit_, bytes, false);
}

std::optional<WsReceived> WsClient::read() {
  if (!open_) {
    return std::nullopt;
  }
  beast::error_code result = asio::error::timed_out;
  context_.restart();
  beast::get_lowest_layer(stream_).expires_after(limit_);
  stream_.async_read(buffer_, [&](beast::error_code error, std::size_t) { result = error; });
  context_.run();
  // Any failure, including the expiry, ends the connection for this client.
  if (result) {
    open_ = false;
    return std::nullopt;
  }
  WsReceived received{stream_.got_text(), beast::buffers_to_string(buffer_.cdata())};
  // Emptied so the next read starts from an empty buffer.
  buffer_.consume(buffer_.size());
  return received;
}

std::string WsClient::read_payload() {
  auto received = read();
  return received ? std::move(received->payload) : std::string();
}

void WsClient::close() {
  if (!open_) {
    return;
  }
  context_.restart();
  beast::get_lowest_layer(stream_).expires_after(limit_);
  // Errors from the closing handshake are ignored, and open_ becomes false either way.
  stream_.async_close(beast::websocket::close_code::normal, [](beast::error_code) {});
  context_.run();
  open_ = false;
}

void WsClient::reset() {
  auto& socket = beast::get_lowest_layer(stream_).socket();
  beast::error_code ignored;
  // A zero linger timeout makes the close send a TCP reset instead of a normal close.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
  open_ = false;
}

WsServerThread::WsServerThread(ws::Server server) : server_(std::move(server)) {
  // Port 0 lets the operating system choose a free port, which local_address then reads back.
  if (auto bound = server_.bind({{127, 0, 0, 1}, 0}); !bound) {
    std::fputs(("cannot bind the test server: " + bound.error().display() + "\n").c_str(), stderr);
    std::abort();
  }
  port_ = server_.local_address().port;
  // The result of run is discarded. The thread ends when stop makes run return.
  thread_ = std::thread([this] { (void)server_.run(); });
}

WsServerThread::~WsServerThread() {
  stop();
}

void WsServerThread::stop() {
  // The joinable check makes stop safe to call twice: after an explicit stop, the destructor does
  // nothing.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

LogCapture::LogCapture() {
  // The sink may be called from the server thread, so lines_ is guarded and every line wakes
  // waiters in wait_for.
  log::set_sink([this](std::string_view line) {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  });
}

LogCapture::~LogCapture() {
  // Clears the sink so that logging no longer calls into a destroyed capture.
  log::set_sink({});
}

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::lines_with(std::string_view part) const {
  std::vector<std::string> found;
  // Filters a copy taken under the lock, so the mutex is not held while matching.
  for (auto& line : lines()) {
    if (line.find(part) != std::string::npos) {
      found.push_back(std::move(line));
    }
  }
  return found;
}

bool LogCapture::wait_for(std::string_view part, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before the first wait too, so lines written before the call count.
  // The call returns false when limit passes without a match.
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  });
}

} // namespace platform::testing
