/*
 * Builds WsError values through one factory per kind, then renders them. Only io() and custom()
 * pass an inner error, and display() and debug() show it.
 */
#include "platform/ws/error.hpp"

#include <cerrno>

#include "platform/text/debug_text.hpp"

namespace platform::ws {

WsError WsError::io(std::string details, IoError cause) {
  return WsError(Kind::Io, std::move(details), std::make_unique<IoError>(std::move(cause)));
}

WsError WsError::queue(std::string details) {
  return WsError(Kind::Queue, std::move(details), nullptr);
}

WsError WsError::capacity(std::string details) {
  return WsError(Kind::Capacity, std::move(details), nullptr);
}

WsError WsError::protocol(std::string details) {
  return WsError(Kind::Protocol, std::move(details), nullptr);
}

WsError WsError::internal(std::string details) {
  return WsError(Kind::Internal, std::move(details), nullptr);
}

WsError WsError::custom(ErrorBox inner, std::string details) {
  return WsError(Kind::Custom, std::move(details), std::move(inner));
}

// Only Io errors can be resets. The cast assumes an Io error holds the IoError that io() stores.
bool WsError::is_connection_reset() const {
  if (kind_ != Kind::Io) {
    return false;
  }
  const auto* io = static_cast<const IoError*>(inner_.get());
  return io->os_code() == ECONNRESET;
}

std::string WsError::display() const {
  // Only an Io error's display adds its inner error. A Custom error's inner error shows only in
  // debug().
  if (kind_ == Kind::Io) {
    return details_ + ": " + inner_->display();
  }
  return details_;
}

std::string WsError::debug() const {
  std::string kind;
  switch (kind_) {
  case Kind::Io:
    kind = debug_tuple("Io", {inner_->debug()});
    break;
  case Kind::Queue:
    kind = "Queue";
    break;
  case Kind::Capacity:
    kind = "Capacity";
    break;
  case Kind::Protocol:
    kind = "Protocol";
    break;
  case Kind::Internal:
    kind = "Internal";
    break;
  // custom() may be given no inner error, which is printed as None.
  case Kind::Custom:
    kind = debug_tuple("Custom", {inner_ ? inner_->debug() : "None"});
    break;
  }
  return debug_struct("WsError", {{"kind", kind}, {"details", debug_quote(details_)}});
}

} // namespace platform::ws
