#pragma once
// The browser UI library's error: a kind (a text, a wrapped lower-layer error,
// or the library's own text) plus the chain state; and the plain CustomError
// the command dispatch hands to the WebSocket server.
#include <string>

#include "platform/error/layered_error.hpp"

namespace kiv_backend {

enum class ErrorKind { Msg, ParseIntError, WsError, IoError, EncodeLibError, RecvError, KIVError };

class Error : public platform::LayeredError {
public:
  // `Msg` with the text ("server already started", ...).
  static Error msg(std::string text);
  // The library's own kind, `KIVError`, with its text ("poison error").
  static Error kiv(std::string text);
  // A lower layer's error under one of the wrapping kinds (ParseIntError to RecvError).
  static Error wrap(ErrorKind kind, platform::ErrorBox wrapped);
  // Shorthands for the two wrapping kinds this library makes.
  static Error ws(platform::ErrorBox wrapped) {
    return wrap(ErrorKind::WsError, std::move(wrapped));
  }
  static Error encode(platform::ErrorBox wrapped) {
    return wrap(ErrorKind::EncodeLibError, std::move(wrapped));
  }

  ErrorKind kind() const { return kind_; }

private:
  Error(ErrorKind kind, std::string text);
  Error(ErrorKind kind, platform::ErrorBox wrapped);
  ErrorKind kind_;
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
