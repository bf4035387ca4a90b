/*
 * Gives each ErrorKind its name and shape for the shared error formatting, and gives CustomError
 * its debug text, CustomError { desc: "..." }, with the description quoted.
 */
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

} // namespace

platform::KindInfo kind_info(ErrorKind kind) {
  // The enumerator's value indexes the table, so the table must keep ErrorKind's order; at()
  // throws std::out_of_range for a value beyond its seven entries.
  return kinds.at(static_cast<std::size_t>(kind));
}

std::string CustomError::debug() const {
  return platform::debug_struct("CustomError", {{"desc", platform::debug_quote(desc_)}});
}

} // namespace kiv_backend
