#include "kiv_backend/error.hpp"

#include <array>

#include "platform/text/debug_text.hpp"

namespace kiv_backend {
namespace {

using platform::KindShape;

// In the order of ErrorKind.
constexpr std::array<platform::KindInfo, 7> kinds{{
    {"Msg", KindShape::Text},
    {"ParseIntError", KindShape::WrappedNoCause},
    {"WsError", KindShape::Wrapped},
    {"IoError", KindShape::Wrapped},
    {"EncodeLibError", KindShape::Wrapped},
    {"RecvError", KindShape::Wrapped},
    {"KIVError", KindShape::OwnText},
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
