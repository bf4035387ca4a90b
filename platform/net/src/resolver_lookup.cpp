/*
 * Resolves a name asynchronously with Asio, limited to IPv4, and calls the callback at most once
 * with what it found; an empty list stands both for a failed lookup and for one that found no IPv4
 * address.
 */
#include "platform/net/resolver_lookup.hpp"

#include <string>
#include <utility>

namespace platform {

void lookup_ipv4(boost::asio::ip::tcp::resolver& resolver, std::string_view name, NameFound found) {
  using boost::asio::ip::tcp;
  resolver.async_resolve(
      tcp::v4(), std::string(name), std::string(), tcp::resolver::flags(),
      [found = std::move(found)](const boost::system::error_code& code,
                                 const tcp::resolver::results_type& results) mutable {
        // Only a cancelled resolve skips the callback, which is then dropped without ever being
        // called.
        if (code == boost::asio::error::operation_aborted) {
          return; // the resolver is gone with its event loop: no one waits for the answer
        }
        std::vector<Ipv4Address> addresses;
        if (!code) {
          for (const auto& entry : results) {
            const auto address = entry.endpoint().address();
            if (address.is_v4()) {
              addresses.push_back(address.to_v4().to_bytes());
            }
          }
        }
        found(std::move(addresses));
      });
}

} // namespace platform
