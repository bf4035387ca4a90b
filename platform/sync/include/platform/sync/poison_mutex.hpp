#pragma once
// A mutex that owns the value it guards and remembers when a holder failed
// (an exception left its scope) while holding it. Later lockers are told, so
// nobody goes on working with a value that may have been left half-changed.
#include <atomic>
#include <concepts>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

#include "platform/error/error.hpp"

namespace platform {

// The lock was poisoned by an earlier holder that failed while holding it.
class PoisonError : public ErrorObject {
public:
  std::string description() const override;
  const ErrorObject* cause() const override { return nullptr; }
  std::string display() const override;
  std::string debug() const override;
};

template <typename T> class PoisonMutex {
public:
  template <typename... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Holds the lock for its lifetime. Destroyed while an exception thrown in
  // its holder's scope is unwinding, it poisons the mutex before unlocking.
  class Guard {
  public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

  private:
    friend class PoisonMutex;
    Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  // Waits for the lock. When the mutex is poisoned the lock is released again
  // at once and the poison is returned instead.
  std::expected<Guard, PoisonError> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) {
      return std::unexpected(PoisonError{});
    }
    return Guard(*this, std::move(lock));
  }

  // Takes the lock without ever blocking on it: while another holds it, calls
  // `meanwhile` (which does the caller's own urgent work and waits briefly)
  // and tries again. For a thread that another holder of the lock may be
  // waiting for. Poison is returned as by lock().
  template <std::invocable F> std::expected<Guard, PoisonError> lock_polling(F&& meanwhile) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    while (!lock.owns_lock()) {
      meanwhile();
      lock.try_lock();
    }
    if (poisoned_.load()) {
      return std::unexpected(PoisonError{});
    }
    return Guard(*this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(); }

private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;
  T value_;
};

} // namespace platform
