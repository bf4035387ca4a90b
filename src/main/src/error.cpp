#include "vemo_host_server/error.hpp"

namespace vemo_host_server {
namespace {

std::string_view name_of(ErrorKind kind) {
  switch (kind) {
  case ErrorKind::Msg:
    return "Msg";
  case ErrorKind::ParseIntError:
    return "ParseIntError";
  case ErrorKind::IoError:
    return "IoError";
  case ErrorKind::RecvError:
    return "RecvError";
  case ErrorKind::SerialError:
    return "SerialError";
  case ErrorKind::WebguiError:
    return "WebguiError";
  case ErrorKind::WsError:
    return "WsError";
  case ErrorKind::TamberError:
    return "TamberError";
  case ErrorKind::SharedError:
    return "SharedError";
  case ErrorKind::ErrnoError:
    return "ErrnoError";
  case ErrorKind::MessagePackError:
    return "MessagePackError";
  case ErrorKind::HostError:
    return "HostError";
  }
  return "Msg";
}

platform::KindShape shape_of(ErrorKind kind) {
  switch (kind) {
  case ErrorKind::Msg:
    return platform::KindShape::Text;
  case ErrorKind::HostError:
    return platform::KindShape::OwnText;
  case ErrorKind::ParseIntError:
  case ErrorKind::SerialError:
  case ErrorKind::TamberError:
  case ErrorKind::SharedError:
  case ErrorKind::ErrnoError:
    return platform::KindShape::WrappedNoCause;
  case ErrorKind::IoError:
  case ErrorKind::RecvError:
  case ErrorKind::WebguiError:
  case ErrorKind::WsError:
  case ErrorKind::MessagePackError:
    return platform::KindShape::Wrapped;
  }
  return platform::KindShape::Wrapped;
}

} // namespace

Error::Error(ErrorKind kind, std::string text)
    : LayeredError(name_of(kind), shape_of(kind), std::move(text)), kind_(kind) {}

Error::Error(ErrorKind kind, platform::ErrorBox wrapped)
    : LayeredError(name_of(kind), shape_of(kind), std::move(wrapped)), kind_(kind) {}

Error Error::msg(std::string text) {
  return Error(ErrorKind::Msg, std::move(text));
}

Error Error::host(std::string text) {
  return Error(ErrorKind::HostError, std::move(text));
}

Error Error::wrap(ErrorKind kind, platform::ErrorBox wrapped) {
  return Error(kind, std::move(wrapped));
}

} // namespace vemo_host_server
