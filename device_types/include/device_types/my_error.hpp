/*
 * MyError is an error object carrying only a description, with no cause, and compares equal by
 * that text.
 */
#pragma once
// The device types' own error: a description of what went wrong.
#include <string>

#include "platform/error/error.hpp"

namespace device_types {

class MyError : public platform::ErrorObject {
public:
  explicit MyError(std::string descr) : descr_(std::move(descr)) {}

  const std::string& descr() const { return descr_; }

  std::string description() const override { return descr_; }
  const platform::ErrorObject* cause() const override { return nullptr; }
  // The display form prefixes the bare description, so description() and display() differ.
  std::string display() const override { return "MyError: " + descr_; }
  std::string debug() const override;

  friend bool operator==(const MyError& a, const MyError& b) { return a.descr_ == b.descr_; }

private:
  std::string descr_;
};

} // namespace device_types
