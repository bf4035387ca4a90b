#pragma once
// The JSON reader's refusal: a message and the line and column at which
// reading stopped.
#include <cstddef>
#include <string>

#include "platform/error/error.hpp"

namespace platform::json {

// Line counts from 1; column is the number of bytes of that line read up to
// the point of the refusal (so the offending byte itself when the reader was
// looking at it, 0 before the first byte of a line).
struct Position {
  std::size_t line;
  std::size_t column;
  friend bool operator==(const Position&, const Position&) = default;
};

class ReadError : public ErrorObject {
public:
  ReadError(std::string message, Position position)
      : message_(std::move(message)), position_(position) {}

  // The refusal without its position ("missing field `num`").
  const std::string& message() const { return message_; }
  Position position() const { return position_; }

  std::string description() const override { return message_; }
  const ErrorObject* cause() const override { return nullptr; }
  std::string display() const override;
  std::string debug() const override;

private:
  std::string message_;
  Position position_;
};

} // namespace platform::json
