#pragma once
// The framing layer's one error: a fixed message saying what went wrong,
// never with an underlying cause.
#include <string>

#include "platform/error/error.hpp"

namespace tamber {

class Error : public platform::ErrorObject {
public:
  explicit Error(std::string descr) : descr_(std::move(descr)) {}

  const std::string& descr() const { return descr_; }

  std::string description() const override { return descr_; }
  const platform::ErrorObject* cause() const override { return nullptr; }
  std::string display() const override { return "Error: " + descr_; }
  std::string debug() const override;

  friend bool operator==(const Error& a, const Error& b) { return a.descr_ == b.descr_; }

private:
  std::string descr_;
};

} // namespace tamber
