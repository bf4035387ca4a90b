/*
 * Resolves a host name to its IPv4 addresses within a time limit, giving an empty list on any
 * failure or time-out.
 */
#include "platform/name_lookup.hpp"

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
namespace {

std::vector<Ipv4Address> resolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Any resolver error, an unknown name included, gives an empty list.
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
    return {};
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<Ipv4Address> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
      continue;
    }
    sockaddr_in address{};
    // The entry is copied into a sockaddr_in to read its address bytes, which stay in network
    // order.
    std::memcpy(&address, entry->ai_addr, sizeof address);
    Ipv4Address ip{};
    std::memcpy(ip.data(), &address.sin_addr.s_addr, ip.size());
    addresses.push_back(ip);
  }
  return addresses;
}

} // namespace

std::vector<Ipv4Address> lookup_ipv4(std::string_view name, std::chrono::milliseconds wait) {
  // getaddrinfo cannot be given a time limit; it runs on a detached thread,
  // which keeps the promise's shared state alive by itself when we stop waiting.
  std::promise<std::vector<Ipv4Address>> answer;
  auto result = answer.get_future();
  try {
    // The name is copied because the caller's view may be gone before the thread runs.
    std::thread([name = std::string(name), answer = std::move(answer)]() mutable {
      answer.set_value(resolve(name));
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  if (result.wait_for(wait) != std::future_status::ready) {
    // On time-out the thread still finishes later, and its answer is discarded.
    return {};
  }
  return result.get();
}

} // namespace platform
