#pragma once
// The one error type of the test support code: a message that says
// what was being waited for and what was seen instead.
#include <ostream>
#include <string>

#include "platform/error/error.hpp"

namespace test_support {

class HarnessError : public platform::ErrorObject {
public:
  explicit HarnessError(std::string message) : message_(std::move(message)) {}

  std::string description() const override { return message_; }
  const platform::ErrorObject* cause() const override { return nullptr; }
  std::string display() const override { return message_; }
  std::string debug() const override;

private:
  std::string message_;
};

// So that `ASSERT_TRUE(result) << result.error()` prints the message.
inline std::ostream& operator<<(std::ostream& out, const HarnessError& error) {
  return out << error.display();
}

} // namespace test_support
