#pragma once
// The application's record with the listeners that want to hear of its
// changes. Every change goes through one modification: begin_modify copies the
// record, the writer changes the live record, and finish_modify compares the
// two and, when they differ, tells every listener the old and the new record.
// The store has no lock of its own: it lives inside one PoisonMutex, shared by
// every thread that uses it, and is only touched while that mutex is held.
#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/sync/poison_mutex.hpp"
#include "platform/ws/server.hpp"

namespace kiv_backend {

// The WebSocket server's id of one connection; listeners are kept under it.
using ConnectionId = platform::ws::ConnectionId;

// What the store needs of a record: an independent copy, and equality that
// holds only when every field is equal (so a NaN field is never equal and
// 0.0 equals -0.0, as for the built-in comparison of doubles).
template <typename T>
concept Record = std::copy_constructible<T> && std::equality_comparable<T>;

template <Record T> class ChangeListener {
public:
  virtual ~ChangeListener() = default;
  // Called with the store's mutex held: must neither lock it nor wait for
  // anything that needs it. Handles its own failures.
  virtual void on_changed(const T& old_value, const T& new_value) = 0;
};

template <Record T> struct TrackedStore {
  explicit TrackedStore(T initial) : value(std::move(initial)) {}

  T value;
  // How many modifications have finished, whether they changed the record or
  // not: a record seen at one count is the record until the count moves on.
  std::uint64_t modifications = 0;
  // At most one listener per connection; called in no particular order.
  std::unordered_map<ConnectionId, std::unique_ptr<ChangeListener<T>>> listeners;

  // Announces nothing; replaces (and destroys) a listener already under `id`.
  void insert_listener(ConnectionId id, std::unique_ptr<ChangeListener<T>> listener) {
    listeners.insert_or_assign(id, std::move(listener));
  }
  // Destroys the listener under `id`; nothing happens when there is none.
  void remove_listener(ConnectionId id) { listeners.erase(id); }
};

// One open modification: the record as it was when it began, and the store
// whose live record the writer changes. Lives within the lock it was made under.
template <Record T> class ModifyGuard {
public:
  ModifyGuard(ModifyGuard&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : snapshot_(std::move(other.snapshot_)), live_(std::exchange(other.live_, nullptr)) {}
  ModifyGuard(const ModifyGuard&) = delete;
  ModifyGuard& operator=(const ModifyGuard&) = delete;
  // A modification that is never finished (its writer threw halfway) is
  // undone: nobody may go on with a record changed halfway that no listener
  // was told of.
  ~ModifyGuard() {
    if (live_ != nullptr) {
      live_->value = std::move(snapshot_);
    }
  }

  // The live record, to change in place.
  T& value() const { return live_->value; }
  const T& snapshot() const { return snapshot_; }

private:
  template <Record U> friend ModifyGuard<U> begin_modify(TrackedStore<U>& store);
  template <Record U> friend void finish_modify(ModifyGuard<U> guard);

  explicit ModifyGuard(TrackedStore<T>& store) : snapshot_(store.value), live_(&store) {}

  T snapshot_;
  TrackedStore<T>* live_;
};

// Takes the snapshot. The caller holds the store's mutex.
template <Record U> ModifyGuard<U> begin_modify(TrackedStore<U>& store) {
  return ModifyGuard<U>(store);
}

// Ends the modification: when the live record differs from the snapshot,
// every listener is called once, here, on the calling thread, with the
// snapshot as the old record and the live one as the new. To be called on
// every path, also when the writer's own work failed.
template <Record U> void finish_modify(ModifyGuard<U> guard) {
  TrackedStore<U>& store = *std::exchange(guard.live_, nullptr);
  ++store.modifications;
  if (store.value == guard.snapshot_) {
    return;
  }
  for (auto& [id, listener] : store.listeners) {
    listener->on_changed(guard.snapshot_, store.value);
  }
}

// The one shared block: the store behind its mutex.
template <Record T> using SharedStore = std::shared_ptr<platform::PoisonMutex<TrackedStore<T>>>;

template <Record T> SharedStore<T> make_shared_store(T initial) {
  return std::make_shared<platform::PoisonMutex<TrackedStore<T>>>(std::move(initial));
}

// The store's lock as the WebSocket event loop's thread takes it: never
// blocking on it, since a thread that holds it may be waiting for the loop to
// make room in the command queue. While it cannot have the lock, the loop
// takes the queued commands out (through `sender`, any connection's) and
// tries again.
template <Record T>
auto lock_on_event_loop(const SharedStore<T>& store, const platform::ws::Sender& sender) {
  return store->lock_polling([&sender] { sender.make_room(); });
}

} // namespace kiv_backend
