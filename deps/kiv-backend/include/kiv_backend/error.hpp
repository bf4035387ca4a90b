#pragma once
// The browser UI library's error: a kind (a text, a wrapped lower-layer error,
// or the library's own text) plus the chain state; and the plain CustomError
// the command dispatch hands to the WebSocket server.
#include <string>

#include "platform/error/layered_error.hpp"

namespace kiv_backend {

enum class ErrorKind { Msg, ParseIntError, WsError, IoError, EncodeLibError, RecvError, KIVError };

// The name and shape of each kind, from the one table of them.
platform::KindInfo kind_info(ErrorKind kind);

class Error : public platform::KindedError<Error, ErrorKind> {
public:
  // The library's own kind, `KIVError`, with its text ("poison error").
  static Error kiv(std::string text) { return Error(ErrorKind::KIVError, std::move(text)); }
  // Shorthands for the two wrapping kinds this library makes.
  static Error ws(platform::ErrorBox wrapped) {
    return wrap(ErrorKind::WsError, std::move(wrapped));
  }
  static Error encode(platform::ErrorBox wrapped) {
    return wrap(ErrorKind::EncodeLibError, std::move(wrapped));
  }

private:
  using KindedError::KindedError;
};

class CustomError : public platform::ErrorObject {
public:
  explicit CustomError(std::string desc) : desc_(std::move(desc)) {}
  const std::string& desc() const { return desc_; }

  std::string description() const override { return desc_; }
  const ErrorObject* cause() const override { return nullptr; }
  std::string display() const override { return desc_; }
  std::string debug() const override;

private:
  std::string desc_;
};

} // namespace kiv_backend
