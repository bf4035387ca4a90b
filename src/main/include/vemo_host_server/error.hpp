#pragma once
// The host application's one error type: a kind saying which layer failed,
// carrying that layer's error or a text, plus the chain state.
#include <concepts>
#include <memory>
#include <string>

#include "platform/error/layered_error.hpp"

namespace vemo_host_server {

enum class ErrorKind {
  Msg,
  ParseIntError,
  IoError,
  RecvError,
  SerialError,
  WebguiError,
  WsError,
  TamberError,
  SharedError,
  ErrnoError,
  MessagePackError,
  HostError,
};

class Error : public platform::LayeredError {
public:
  static Error msg(std::string text);
  static Error host(std::string text);
  // A lower layer's error under one of the wrapping kinds (ParseIntError to MessagePackError).
  static Error wrap(ErrorKind kind, platform::ErrorBox wrapped);

  // A lower layer's error value, moved into the error.
  template <typename E>
  requires std::derived_from<std::decay_t<E>, platform::ErrorObject>
  static Error wrap(ErrorKind kind, E&& wrapped) {
    return wrap(kind,
                platform::ErrorBox(std::make_unique<std::decay_t<E>>(std::forward<E>(wrapped))));
  }

  ErrorKind kind() const { return kind_; }

private:
  Error(ErrorKind kind, std::string text);
  Error(ErrorKind kind, platform::ErrorBox wrapped);
  ErrorKind kind_;
};

} // namespace vemo_host_server
