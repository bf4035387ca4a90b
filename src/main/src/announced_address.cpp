/*
 * Turns the --http-server-addr text into the one IPv4 address to announce. A literal socket
 * address is parsed directly, and any other text goes through getaddrinfo, with the text's port
 * set on each result. choose_announced_addr looks only at the first resolved address and requires
 * it to be IPv4. When that address is unspecified, it takes the IP of a wired interface from the
 * lister and keeps the port. get_specified_addr chains the two with the host's real interface
 * list, while the lister parameter lets any list be supplied to the choice.
 */
#include "vemo_host_server/announced_address.hpp"

#include <charconv>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include "log_target.hpp"
#include "net_interfaces/interfaces.hpp"
#include "platform/log/log.hpp"

namespace vemo_host_server {
namespace {

// Accepts only decimal digits that cover the whole text: "3410" gives 3410, while "", "+1",
// "3410x" and "70000" give nothing, and a value past the range of unsigned is refused by
// from_chars rather than wrapped.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The zone of a link-local IPv6 literal ("%1", "%eth0"): a scope number, or
// the name of an interface, whose index is the scope.
std::optional<std::uint32_t> parse_zone(const std::string& zone) {
  if (zone.empty()) {
    return std::nullopt;
  }
  std::uint32_t scope = 0;
  const auto* end = zone.data() + zone.size();
  // A numeric zone is the scope as it stands ("%1" gives 1).
  if (const auto [ptr, ec] = std::from_chars(zone.data(), end, scope);
      ec == std::errc() && ptr == end) {
    return scope;
  }
  // Any other zone, such as "eth0", is looked up as an interface name, and an unknown name (index
  // 0) makes the whole literal fail.
  if (const unsigned index = ::if_nametoindex(zone.c_str()); index != 0) {
    return index;
  }
  return std::nullopt;
}

// "192.0.2.5:3410", "[2001:db8::1]:3410" or "[fe80::1%1]:3410".
std::optional<platform::SocketAddr> parse_literal(std::string_view text) {
  // The last colon separates the port, so the colons inside a bracketed IPv6 host stay in the
  // host: "[2001:db8::1]:3410" splits into "[2001:db8::1]" and "3410".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    platform::SocketAddrV6 v6;
    // The zone is cut off before inet_pton sees the text: "fe80::1%1" becomes fe80::1 with scope
    // 1.
    if (const std::size_t percent = inner.find('%'); percent != std::string::npos) {
      const auto scope = parse_zone(inner.substr(percent + 1));
      if (!scope) {
        return std::nullopt;
      }
      v6.scope_id = *scope;
      inner.resize(percent);
    }
    if (::inet_pton(AF_INET6, inner.c_str(), v6.ip.data()) == 1) {
      v6.port = *port;
      return v6;
    }
    return std::nullopt;
  }
  const std::string plain(host);
  platform::SocketAddrV4 v4;
  // inet_pton accepts exactly the dotted-quad form, no shorthand.
  if (::inet_pton(AF_INET, plain.c_str(), v4.ip.data()) == 1) {
    v4.port = *port;
    return v4;
  }
  return std::nullopt;
}

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// EAI_SYSTEM means the cause is in errno, which gai_strerror does not describe, so errno's text is
// used instead.
std::string resolver_message(int code) {
  return code == EAI_SYSTEM ? platform::errno_text(errno) : std::string(::gai_strerror(code));
}

bool is_wired_name(std::string_view name) {
  return name.starts_with("en") || name.starts_with("eth");
}

} // namespace

std::expected<std::vector<platform::SocketAddr>, platform::IoError>
resolve_socket_addrs(std::string_view text) {
  if (auto literal = parse_literal(text)) {
    return std::vector<platform::SocketAddr>{*literal};
  }
  // Not a literal: the same last-colon split applies, but only the host part goes to the resolver,
  // and the port is set on each result afterwards.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(platform::IoError::custom("InvalidInput", "invalid socket address"));
  }
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) {
    return std::unexpected(platform::IoError::custom("InvalidInput", "invalid port value"));
  }
  const std::string host(text.substr(0, colon));
  addrinfo hints{};
  // AF_UNSPEC asks for both address families, and SOCK_STREAM keeps getaddrinfo from returning one
  // entry per socket type for the same address.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw); code != 0) {
    return std::unexpected(platform::IoError::custom(
        "Uncategorized", "failed to lookup address information: " + resolver_message(code)));
  }
  // Owning the list frees it on every path out of the function once the lookup has succeeded.
  const std::unique_ptr<addrinfo, AddrinfoDeleter> owner(raw);
  std::vector<platform::SocketAddr> addresses;
  for (const addrinfo* entry = raw; entry != nullptr; entry = entry->ai_next) {
    // Entries whose address cannot be converted are skipped, so the list can come back empty,
    // which choose_announced_addr then refuses.
    if (auto address = net_interfaces::sockaddr_to_socket_addr(entry->ai_addr)) {
      std::visit([&](auto& a) { a.port = *port; }, *address);
      addresses.push_back(*address);
    }
  }
  return addresses;
}

std::expected<platform::SocketAddrV4, Error>
choose_announced_addr(std::string_view text, const std::vector<platform::SocketAddr>& resolved,
                      const InterfaceLister& lister) {
  if (resolved.empty()) {
    return std::unexpected(
        Error::msg("could not determine IP address for " + std::string(text) + "."));
  }
  // Only the first resolved address counts: if it is IPv6, the choice fails even when a later
  // entry is IPv4.
  const auto* first = std::get_if<platform::SocketAddrV4>(&resolved.front());
  if (first == nullptr) {
    return std::unexpected(Error::msg("IPv6 interface support not implemented."));
  }
  platform::SocketAddrV4 result = *first;
  // A specific address is announced as given, and only an unspecified one goes on to the interface
  // search.
  if (!result.is_unspecified()) {
    return result;
  }
  const auto interfaces = lister();
  if (!interfaces) {
    return std::unexpected(
        Error::wrap(ErrorKind::ErrnoError, platform::ErrnoError(interfaces.error())));
  }
  // Every match replaces the one before: the last matching entry wins.
  for (const auto& interface : *interfaces) {
    // Entries without an address, or whose name does not start with "en" or "eth", are passed
    // over, as are IPv6 addresses of wired interfaces.
    if (!interface.addr || !is_wired_name(interface.name)) {
      continue;
    }
    if (const auto* v4 = std::get_if<platform::SocketAddrV4>(&*interface.addr)) {
      result.ip = v4->ip;
    }
  }
  // Still unspecified means no wired interface had an IPv4 address.
  if (result.is_unspecified()) {
    return std::unexpected(Error::msg("could not find IP specific address"));
  }
  return result;
}

std::expected<platform::SocketAddrV4, Error> get_specified_addr(std::string_view text) {
  auto resolved = resolve_socket_addrs(text);
  if (!resolved) {
    return std::unexpected(Error::wrap(ErrorKind::IoError, std::move(resolved.error())));
  }
  // Only success is logged; a failure goes back to the caller without a log line.
  auto chosen = choose_announced_addr(text, *resolved, net_interfaces::list_interfaces);
  if (chosen) {
    platform::log::info(kLogTarget, "get_specified_addr: " + chosen->to_string());
  }
  return chosen;
}

} // namespace vemo_host_server
