#include "kiv_backend/page_origin.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>

#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "platform/text/debug_text.hpp"

namespace kiv_backend {
namespace {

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

std::optional<platform::Ipv4Address> ipv4_literal(const std::string& host) {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return std::nullopt;
  }
  platform::Ipv4Address ip{};
  std::memcpy(ip.data(), &address.s_addr, ip.size());
  return ip;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") {
    return true;
  }
  const auto ip = ipv4_literal(host);
  return ip && (*ip)[0] == 127;
}

std::string dotted(const platform::Ipv4Address& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

// What the origin decides by itself (served or not), or the host name whose
// addresses decide it.
std::variant<bool, std::string> judge_origin(const platform::ws::UpgradeRequest& request,
                                             platform::SocketAddrV4 page) {
  if (!request.origin) {
    return true;
  }
  constexpr std::string_view kScheme = "http://";
  if (request.origin->size() < kScheme.size() ||
      lower(request.origin->substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  auto origin = parse_authority(request.origin->substr(kScheme.size()));
  if (!origin || origin->port.value_or(80) != page.port) {
    return false;
  }
  if (origin->host == dotted(page.ip) || is_loopback(origin->host)) {
    return true;
  }
  if (const auto host = parse_authority(request.host); host && host->host == origin->host) {
    return true;
  }
  if (origin->host.starts_with('[') || ipv4_literal(origin->host)) {
    return false; // another address: nothing to look up
  }
  return std::move(origin->host);
}

void decide(bool served, const std::string& origin, platform::ws::Verdict& verdict) {
  if (!served) {
    platform::log::error(kLogTarget, "refused a WebSocket connection from origin " +
                                         platform::debug_quote(origin));
  }
  verdict(served);
}

} // namespace

platform::ws::RequestCheck page_request_check(platform::SocketAddrV4 page) {
  return [page](const platform::ws::UpgradeRequest& request, const platform::NameLookup& lookup,
                platform::ws::Verdict verdict) {
    auto judged = judge_origin(request, page);
    const std::string origin(request.origin.value_or(std::string_view()));
    if (const bool* served = std::get_if<bool>(&judged)) {
      decide(*served, origin, verdict);
      return;
    }
    lookup(std::get<std::string>(judged),
           [page, origin,
            verdict = std::move(verdict)](std::vector<platform::Ipv4Address> addresses) mutable {
             decide(std::find(addresses.begin(), addresses.end(), page.ip) != addresses.end(),
                    origin, verdict);
           });
  };
}

} // namespace kiv_backend
