#pragma once
// The host application's one error type: a kind saying which layer failed,
// carrying that layer's error or a text, plus the chain state.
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

// The name and shape of each kind, from the one table of them.
platform::KindInfo kind_info(ErrorKind kind);

class Error : public platform::KindedError<Error, ErrorKind> {
public:
  static Error host(std::string text) { return Error(ErrorKind::HostError, std::move(text)); }

private:
  using KindedError::KindedError;
};

} // namespace vemo_host_server
