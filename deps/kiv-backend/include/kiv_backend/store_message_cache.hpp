#pragma once
// The "set_server_store" message of the store's current record, written once
// per change and shared by every connection it goes to: a hundred browsers
// cost one serialisation and a hundred references to the same bytes, not a
// hundred serialisations under the store's mutex.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "kiv_backend/error.hpp"
#include "kiv_backend/store_message.hpp"
#include "kiv_backend/tracked_store.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

// Used only with the store's mutex held, like the store itself. Keyed by the
// store's count of modifications rather than by comparing records, so the
// message is always the one of this very record (two equal records may still
// be written differently: 0.0 and -0.0 compare equal).
template <JsonRecord T> class StoreMessageCache {
public:
  // The message of `store.value`, written now unless it was already written
  // since the store's last modification. A failure is not kept: the next
  // call tries again.
  std::expected<platform::ws::SharedText, Error> message_for(const TrackedStore<T>& store) {
    if (written_at_ != store.modifications || !message_) {
      auto message = serialize_store_message(store.value);
      if (!message) {
        return std::unexpected(std::move(message.error()));
      }
      message_ = std::make_shared<const std::string>(std::move(*message));
      written_at_ = store.modifications;
    }
    return message_;
  }

private:
  std::uint64_t written_at_ = 0;
  platform::ws::SharedText message_;
};

// One per server, shared by its connections' notifiers.
template <JsonRecord T> using SharedStoreMessageCache = std::shared_ptr<StoreMessageCache<T>>;

} // namespace kiv_backend
