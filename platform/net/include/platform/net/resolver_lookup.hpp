#pragma once
// The event loop's name lookup: Asio's resolver runs getaddrinfo on one
// private thread of its own and hands the answer back to the loop.
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "platform/net/name_lookup.hpp"

namespace platform {

// Looks `name` up for its IPv4 addresses with `resolver`; `found` is called on
// the resolver's event loop, unless the resolver is destroyed first.
void lookup_ipv4(boost::asio::ip::tcp::resolver& resolver, std::string_view name, NameFound found);

} // namespace platform
