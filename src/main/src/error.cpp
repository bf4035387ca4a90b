#include "vemo_host_server/error.hpp"

#include <array>

namespace vemo_host_server {
namespace {

using platform::KindShape;

// In the order of ErrorKind.
constexpr std::array<platform::KindInfo, 12> kinds{{
    {"Msg", KindShape::Text},
    {"ParseIntError", KindShape::WrappedNoCause},
    {"IoError", KindShape::Wrapped},
    {"RecvError", KindShape::Wrapped},
    {"SerialError", KindShape::WrappedNoCause},
    {"WebguiError", KindShape::Wrapped},
    {"WsError", KindShape::Wrapped},
    {"TamberError", KindShape::WrappedNoCause},
    {"SharedError", KindShape::WrappedNoCause},
    {"ErrnoError", KindShape::WrappedNoCause},
    {"MessagePackError", KindShape::Wrapped},
    {"HostError", KindShape::OwnText},
}};

platform::KindInfo info_of(ErrorKind kind) {
  return kinds.at(static_cast<std::size_t>(kind));
}

} // namespace

Error::Error(ErrorKind kind, std::string text)
    : LayeredError(info_of(kind), std::move(text)), kind_(kind) {}

Error::Error(ErrorKind kind, platform::ErrorBox wrapped)
    : LayeredError(info_of(kind), std::move(wrapped)), kind_(kind) {}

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
