#include "kiv_backend/page_origin.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <unistd.h>

#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "platform/text/clipped_text.hpp"
#include "platform/text/debug_text.hpp"

namespace kiv_backend {
namespace {

using Ipv4 = std::array<std::uint8_t, 4>;

// What an origin of the page may name: the page's address and port, and this
// machine's own name.
struct PageHosts {
  Ipv4 ip;
  std::string name; // lower case; empty when the machine has none
  std::uint16_t port;
};

struct Authority {
  std::string host; // lower case; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<Authority> parse_authority(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = text.substr(0, close + 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) {
        return std::nullopt;
      }
      port = rest.substr(1);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) {
      return std::nullopt;
    }
  }
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) {
    return std::nullopt;
  }
  Authority authority{lower(host), std::nullopt};
  if (!port.empty() || text.ends_with(':')) {
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size()) {
      return std::nullopt;
    }
    authority.port = number;
  }
  return authority;
}

std::optional<Ipv4> ipv4_literal(const std::string& host) {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return std::nullopt;
  }
  Ipv4 ip{};
  std::memcpy(ip.data(), &address.s_addr, ip.size());
  return ip;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") {
    return true;
  }
  const auto ip = ipv4_literal(host);
  return ip && (*ip)[0] == 127;
}

// This machine's own name, lower case; empty when it has none.
std::string own_host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return {};
  }
  return lower(name.data());
}

// Decided from the request alone: the names that count are fixed, so no name
// is ever looked up (a lookup would let a name in a zone another site
// controls stand for this machine, and would let slow names hold handshakes).
// The Host header is not asked either: a page whose name was pointed at this
// machine sends its own name in both.
bool served(const platform::ws::UpgradeRequest& request, const PageHosts& page) {
  if (!request.origin) {
    return true;
  }
  constexpr std::string_view kScheme = "http://";
  if (request.origin->size() < kScheme.size() ||
      lower(request.origin->substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  const auto origin = parse_authority(request.origin->substr(kScheme.size()));
  if (!origin || origin->port.value_or(80) != page.port) {
    return false;
  }
  return ipv4_literal(origin->host) == page.ip || is_loopback(origin->host) ||
         (!page.name.empty() &&
          (origin->host == page.name || origin->host == page.name + ".local"));
}

} // namespace

platform::ws::RequestCheck page_request_check(platform::SocketAddrV4 page) {
  PageHosts hosts{page.ip, own_host_name(), page.port};
  return [hosts = std::move(hosts)](const platform::ws::UpgradeRequest& request) {
    const bool served_here = served(request, hosts);
    if (!served_here) {
      platform::log::error(kLogTarget,
                           "refused a WebSocket connection from origin " +
                               platform::debug_quote(platform::clipped(*request.origin)));
    }
    return served_here;
  };
}

} // namespace kiv_backend
