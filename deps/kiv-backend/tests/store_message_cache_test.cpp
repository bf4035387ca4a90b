/*
 * Tests StoreMessageCache, which hands out the serialized store message as a shared string. The
 * same object comes back until the store goes through a modification, and a message already handed
 * out never changes afterwards. The cache also follows a change that equality misses. An encoding
 * failure is returned as an error and is not replaced by an older message.
 */
#include "kiv_backend/store_message_cache.hpp"

#include <gtest/gtest.h>

#include "test_record.hpp"

namespace {

using kiv_backend::StoreMessageCache;
using kiv_backend::TrackedStore;
using kiv_test::DeepRecord;
using kiv_test::TestRecord;

// Wraps `change` in begin_modify and finish_modify, the bracket these tests use for every change
// to a store.
template <typename T, typename Change> void modify(TrackedStore<T>& store, Change change) {
  auto guard = kiv_backend::begin_modify(store);
  change(guard.value());
  kiv_backend::finish_modify(std::move(guard));
}

std::string written(const TrackedStore<TestRecord>& store) {
  return *kiv_backend::serialize_store_message(store.value);
}

TEST(StoreMessageCache, WritesTheMessageOncePerModificationAndSharesIt) {
  TrackedStore<TestRecord> store(TestRecord{1.5, "start", {}});
  StoreMessageCache<TestRecord> cache;
  const auto first = cache.message_for(store);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, written(store));
  // Comparing get() shows that the second call returned the very same shared object, not just an
  // equal text.
  EXPECT_EQ(cache.message_for(store)->get(), first->get()) << "written again without a change";

  modify(store, [](TestRecord& r) { r.text = "changed"; });
  const auto second = cache.message_for(store);
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, written(store));
  // The first message still holds the record as it was before the change, so the cache made a new
  // object rather than rewriting the old one.
  EXPECT_EQ(**first, *kiv_backend::serialize_store_message(TestRecord{1.5, "start", {}}))
      << "a message already handed out changed";
}

TEST(StoreMessageCache, FollowsAModificationThatEqualityDoesNotSee) {
  // -0.0 and 0.0 compare equal, so nobody is told, but they are written differently.
  TrackedStore<TestRecord> store(TestRecord{-0.0, "x", {}});
  StoreMessageCache<TestRecord> cache;
  ASSERT_NE(cache.message_for(store).value()->find("-0.0"), std::string::npos);
  modify(store, [](TestRecord& r) { r.number = 0.0; });
  EXPECT_EQ(*cache.message_for(store).value(), written(store));
}

TEST(StoreMessageCache, AFailureIsNeitherKeptNorCoveredByTheOlderMessage) {
  TrackedStore<DeepRecord> store(DeepRecord{1});
  StoreMessageCache<DeepRecord> cache;
  ASSERT_TRUE(cache.message_for(store));
  // A depth of 127 is past the most that reads back (126, as the store message test shows), so
  // this state has no message.
  modify(store, [](DeepRecord& r) { r.depth = 127; });
  const auto refused = cache.message_for(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), kiv_backend::ErrorKind::EncodeLibError);
  // Asking again must still fail, not fall back to the message written for depth 1.
  EXPECT_FALSE(cache.message_for(store)) << "the older message came back";
  // Going back to a writable depth makes the cache produce a fresh message again.
  modify(store, [](DeepRecord& r) { r.depth = 2; });
  const auto again = cache.message_for(store);
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, *kiv_backend::serialize_store_message(DeepRecord{2}));
}

} // namespace
