#pragma once
// The WebSocket server's error: what went wrong (its kind), a text with the
// details, and the underlying error when there is one (the system's error of
// a failed socket operation, or the error a connection handler returned).
#include <string>

#include "platform/error/error.hpp"

namespace platform::ws {

class WsError : public ErrorObject {
public:
  enum class Kind {
    Io,       // a socket operation failed; the cause is the system's error
    Queue,    // a message could not be queued: the event loop has ended
    Capacity, // a limit was reached: too many connections, too much waiting output
    Protocol, // the peer broke the WebSocket protocol, or the library refused a frame
    Internal, // the event loop or a handler failed unexpectedly
    Custom,   // an error of a connection handler's own; the cause is that error
  };

  static WsError io(std::string details, IoError cause);
  static WsError queue(std::string details);
  static WsError capacity(std::string details);
  static WsError protocol(std::string details);
  static WsError internal(std::string details);
  static WsError custom(ErrorBox inner, std::string details);

  Kind kind() const { return kind_; }
  const std::string& details() const { return details_; }
  // True for the system's "connection reset by peer", which is not reported.
  bool is_connection_reset() const;

  std::string description() const override { return details_; }
  const ErrorObject* cause() const override { return inner_.get(); }
  std::string display() const override;
  std::string debug() const override;

private:
  WsError(Kind kind, std::string details, ErrorBox inner)
      : kind_(kind), details_(std::move(details)), inner_(std::move(inner)) {}

  Kind kind_;
  std::string details_;
  ErrorBox inner_;
};

} // namespace platform::ws
