/*
 * Tests that only an exception thrown while a Guard is held poisons a PoisonMutex, that it never
 * stays locked, and how lock_polling behaves under contention and poison.
 */
#include "platform/sync/poison_mutex.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Mutex = platform::PoisonMutex<int>;

// Runs `body` and swallows what it throws.
void survive(const std::function<void()>& body) {
  // Only runtime_error is swallowed, so any other exception still fails the test.
  try {
    body();
  } catch (const std::runtime_error&) {
  }
}

// Takes the lock, writes the value and lets it go, when destroyed.
struct WriteOnExit {
  Mutex& mutex;
  ~WriteOnExit() {
    // When this destructor runs during unwinding, the Guard is created and destroyed at the same
    // uncaught_exceptions count, so it does not poison.
    if (auto guard = mutex.lock()) {
      **guard = 7;
    }
  }
};

struct PoisonCase {
  std::string name;
  std::function<void(Mutex&)> holder;
  bool poisoned;
  int value; // what a later locker finds, when not poisoned
  friend void PrintTo(const PoisonCase& c, std::ostream* os) { *os << c.name; }
};

class PoisonMutexHolders : public testing::TestWithParam<PoisonCase> {};

TEST_P(PoisonMutexHolders, OnlyAFailureWhileHoldingPoisons) {
  Mutex mutex(1);
  // The holder runs inside survive, so the exception it throws unwinds through the holder's own
  // scope.
  survive([&] { GetParam().holder(mutex); });
  EXPECT_EQ(mutex.is_poisoned(), GetParam().poisoned);
  // The mutex is never left locked; a poisoned one refuses every later locker.
  auto later = std::async(std::launch::async, [&]() -> std::expected<int, std::string> {
    auto guard = mutex.lock();
    if (!guard) {
      return std::unexpected(guard.error().display());
    }
    return **guard;
  });
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto outcome = later.get();
  if (GetParam().poisoned) {
    EXPECT_EQ(outcome, std::unexpected("poisoned lock: another holder failed while holding it"));
  } else {
    EXPECT_EQ(outcome, GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, PoisonMutexHolders,
                         testing::Values(PoisonCase{"ReleasedNormally",
                                                    [](Mutex& m) { **m.lock() = 2; }, false, 2},
                                         PoisonCase{"ThrowsWhileHolding",
                                                    [](Mutex& m) {
                                                      // The Guard records 0 uncaught exceptions when it
                                                      // locks. During the unwind it sees 1, and 1 > 0
                                                      // poisons the mutex. The value 0 in this case is
                                                      // never checked.
                                                      auto guard = m.lock();
                                                      **guard = 2;
                                                      throw std::runtime_error("holder failed");
                                                    },
                                                    true, 0},
                                         // Locked and released in full while an earlier failure
                                         // unwinds: that holder did not fail while holding.
                                         PoisonCase{"HoldsDuringAnotherFailure",
                                                    [](Mutex& m) {
                                                      // The exception is thrown after writer exists, so
                                                      // writer's destructor takes and drops the lock while
                                                      // the count is 1 at both ends, and the later locker
                                                      // reads 7.
                                                      WriteOnExit writer{m};
                                                      throw std::runtime_error("failed elsewhere");
                                                    },
                                                    false, 7}),
                         [](const auto& info) { return info.param.name; });

TEST(PoisonMutexPolling, DoesItsOwnWorkWhileAnotherHoldsTheLockAndThenTakesIt) {
  Mutex mutex(1);
  std::atomic<int> calls = 0;
  // The main thread holds the lock, so the poller's try_lock keeps failing and it keeps calling
  // meanwhile.
  auto held = mutex.lock();
  ASSERT_TRUE(held);
  auto poller = std::async(std::launch::async, [&]() -> std::expected<int, std::string> {
    auto guard = mutex.lock_polling([&] {
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    if (!guard) {
      return std::unexpected(guard.error().display());
    }
    return **guard;
  });
  // Waits until meanwhile has run at least three times, bounded at about ten seconds.
  for (int i = 0; i < 10000 && calls < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(calls, 3);
  **held = 5;
  { auto released = std::move(*held); }
  ASSERT_EQ(poller.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(poller.get(), 5);
}

TEST(PoisonMutexPolling, APoisonedMutexIsRefusedAtOnce) {
  Mutex mutex(1);
  survive([&] {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  });
  int calls = 0;
  // Nobody holds the lock, so the first try_lock succeeds, meanwhile never runs, and the poison is
  // found right after locking.
  auto guard = mutex.lock_polling([&] { ++calls; });
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().display(), "poisoned lock: another holder failed while holding it");
  EXPECT_EQ(calls, 0);
}

} // namespace
