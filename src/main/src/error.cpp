/*
 * Maps each ErrorKind to its name and shape through a table indexed by the enum's value.
 */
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

} // namespace

platform::KindInfo kind_info(ErrorKind kind) {
  // at() checks the index, so a value past the twelve entries throws std::out_of_range instead of
  // reading beyond the table. The table's order must match the enum's.
  return kinds.at(static_cast<std::size_t>(kind));
}

} // namespace vemo_host_server
