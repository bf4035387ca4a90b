#pragma once
// The one tracked store of the record, shared by the main, serial and clock threads.
#include <utility>

#include "kiv_backend/tracked_store.hpp"
#include "vemo_host_server/store_type.hpp"

namespace vemo_host_server {

using Store = kiv_backend::TrackedStore<StoreType>;
using SharedStore = kiv_backend::SharedStore<StoreType>;

// One modification of the record: lock, snapshot, change, compare and notify,
// unlock. False, with nothing changed, when the store's lock is poisoned.
template <typename Change> bool modify_record(const SharedStore& store, Change&& change) {
  auto locked = store->lock();
  if (!locked) {
    return false;
  }
  auto guard = kiv_backend::begin_modify(**locked);
  std::forward<Change>(change)(guard.value());
  kiv_backend::finish_modify(std::move(guard));
  return true;
}

} // namespace vemo_host_server
