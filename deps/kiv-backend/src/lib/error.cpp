#include "kiv_backend/error.hpp"

#include "platform/debug_text.hpp"

namespace kiv_backend {
namespace {

std::string_view name_of(ErrorKind kind) {
  switch (kind) {
  case ErrorKind::Msg:
    return "Msg";
  case ErrorKind::ParseIntError:
    return "ParseIntError";
  case ErrorKind::WsError:
    return "WsError";
  case ErrorKind::IoError:
    return "IoError";
  case ErrorKind::EncodeLibError:
    return "EncodeLibError";
  case ErrorKind::RecvError:
    return "RecvError";
  case ErrorKind::KIVError:
    return "KIVError";
  }
  return "Msg";
}

platform::KindShape shape_of(ErrorKind kind) {
  switch (kind) {
  case ErrorKind::Msg:
    return platform::KindShape::Text;
  case ErrorKind::KIVError:
    return platform::KindShape::OwnText;
  case ErrorKind::ParseIntError:
    return platform::KindShape::WrappedNoCause;
  default:
    return platform::KindShape::Wrapped;
  }
}

} // namespace

Error::Error(ErrorKind kind, std::string text)
    : LayeredError(name_of(kind), shape_of(kind), std::move(text)), kind_(kind) {}

Error::Error(ErrorKind kind, platform::ErrorBox wrapped)
    : LayeredError(name_of(kind), shape_of(kind), std::move(wrapped)), kind_(kind) {}

Error Error::msg(std::string text) {
  return Error(ErrorKind::Msg, std::move(text));
}

Error Error::kiv(std::string text) {
  return Error(ErrorKind::KIVError, std::move(text));
}

Error Error::wrap(ErrorKind kind, platform::ErrorBox wrapped) {
  return Error(kind, std::move(wrapped));
}

std::string CustomError::debug() const {
  return platform::debug_struct("CustomError", {{"desc", platform::debug_quote(desc_)}});
}

} // namespace kiv_backend
