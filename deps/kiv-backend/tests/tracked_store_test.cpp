/*
 * Tests TrackedStore's modification bracket and its listeners. begin_modify gives a guard with a
 * snapshot of the record and a writable value, and finish_modify ends it. A listener's on_changed
 * is called once, with old and new values, only when the result compares unequal to the snapshot
 * by operator==. That means NaN is announced even if untouched, while 0.0 to -0.0 is not
 * announced. Listeners are keyed by ConnectionId, and inserting under an existing id replaces the
 * listener there.
 */
#include "kiv_backend/tracked_store.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "test_record.hpp"

namespace {

using kiv_backend::begin_modify;
using kiv_backend::ChangeListener;
using kiv_backend::finish_modify;
using kiv_backend::TrackedStore;
using kiv_test::TestRecord;

// The arguments of one on_changed call, kept as copies so they can be checked after the store has
// moved on.
struct Call {
  TestRecord old_value;
  TestRecord new_value;
};

// Records every call it gets.
class RecordingListener : public ChangeListener<TestRecord> {
public:
  // Keeps a reference to the caller's vector, which must outlive the listener and must not be
  // reallocated while the listener exists.
  explicit RecordingListener(std::vector<Call>& calls) : calls_(calls) {}
  void on_changed(const TestRecord& old_value, const TestRecord& new_value) override {
    calls_.push_back({old_value, new_value});
  }

private:
  std::vector<Call>& calls_;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `announced` says whether every listener must get exactly one call. `after` is the record the
// store must hold at the end, compared by bits.
struct ModifyCase {
  std::string name;
  TestRecord initial;
  int listeners;
  // The writer's changes; false stands for its own operation failing.
  std::function<bool(TestRecord&)> write;
  bool announced;
  TestRecord after;
  friend void PrintTo(const ModifyCase& c, std::ostream* os) { *os << c.name; }
};

const TestRecord kBase{1.5, "abc", {1, 2, 3}};

class Modifications : public testing::TestWithParam<ModifyCase> {};

TEST_P(Modifications, AreAnnouncedOnlyWhenTheRecordDiffers) {
  const ModifyCase& c = GetParam();
  TrackedStore<TestRecord> store(c.initial);
  // Sized before any listener is inserted and never resized afterwards, because each listener
  // holds a reference into it.
  std::vector<std::vector<Call>> calls(static_cast<std::size_t>(c.listeners));
  for (int i = 0; i < c.listeners; ++i) {
    // The ids 0 to n-1 are distinct, so no insertion replaces an earlier listener.
    store.insert_listener(static_cast<kiv_backend::ConnectionId>(i),
                          std::make_unique<RecordingListener>(calls[static_cast<std::size_t>(i)]));
  }

  auto guard = begin_modify(store);
  // Copied before the writer runs, to check the old_value that listeners receive.
  const TestRecord before = guard.snapshot();
  (void)c.write(guard.value());
  finish_modify(std::move(guard)); // on every path, failed or not

  const auto same = [](const TestRecord& a, const TestRecord& b) {
    // Compared by bits, so that NaN is found equal to itself here.
    return std::memcmp(&a.number, &b.number, sizeof(double)) == 0 && a.text == b.text &&
           a.list == b.list;
  };
  // Bit comparison makes the ZeroToNegativeZero case check that the store really holds -0.0, even
  // though nobody was told.
  EXPECT_TRUE(same(store.value, c.after));
  for (const auto& received : calls) {
    if (!c.announced) {
      EXPECT_TRUE(received.empty());
      continue;
    }
    // ASSERT stops the test on a wrong count before received[0] is read.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(same(received[0].old_value, before));
    EXPECT_TRUE(same(received[0].new_value, c.after));
  }
}

TestRecord with_number(double number) {
  TestRecord record = kBase;
  record.number = number;
  return record;
}

TestRecord with_list(std::vector<std::uint64_t> list) {
  TestRecord record = kBase;
  record.list = std::move(list);
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Modifications,
    testing::Values(ModifyCase{"SameValuesWrittenAgain", kBase, 2,
                               [](TestRecord& r) {
                                 // Assigning equal values is not announced: the store compares the
                                 // result, not whether anything was written.
                                 r = kBase;
                                 return true;
                               },
                               false, kBase},
                    ModifyCase{"ChangedAndSetBack", kBase, 2,
                               [](TestRecord& r) {
                                 // Changes undone inside the same bracket go unannounced, because
                                 // only the final value is compared with the snapshot.
                                 r.text = "changed";
                                 r.list.push_back(9);
                                 r.text = "abc";
                                 r.list.pop_back();
                                 return true;
                               },
                               false, kBase},
                    ModifyCase{"NaNFieldAlwaysDiffers", with_number(kNaN), 2,
                               [](TestRecord&) { return true; }, true, with_number(kNaN)},
                    ModifyCase{"ZeroToNegativeZeroIsNoChange", with_number(0.0), 2,
                               [](TestRecord& r) {
                                 // -0.0 == 0.0, so there is no announcement, yet the stored value
                                 // does become -0.0.
                                 r.number = -0.0;
                                 return true;
                               },
                               false, with_number(-0.0)},
                    ModifyCase{"NoListeners", kBase, 0,
                               [](TestRecord& r) {
                                 // With no listeners the value still changes. `announced` is false
                                 // only because there is nobody to receive a call.
                                 r.text = "new";
                                 return true;
                               },
                               false, TestRecord{1.5, "new", {1, 2, 3}}},
                    ModifyCase{"EachOfThreeListenersOnce", kBase, 3,
                               [](TestRecord& r) {
                                 // Three fields change at once, and each of the three listeners
                                 // still gets a single call.
                                 r.number = 2.5;
                                 r.text = "two";
                                 r.list.clear();
                                 return true;
                               },
                               true, TestRecord{2.5, "two", {}}},
                    ModifyCase{"SameElementsInAnotherOrder", kBase, 2,
                               [](TestRecord& r) {
                                 // The same elements in another order differ, because vector
                                 // equality follows position.
                                 r.list = {3, 2, 1};
                                 return true;
                               },
                               true, with_list({3, 2, 1})},
                    ModifyCase{"WriterFailsWithoutChanging", kBase, 2,
                               [](TestRecord&) { return false; }, false, kBase}),
    [](const auto& info) { return info.param.name; });

// Neither inserting nor removing a listener calls on_changed. Only the modification bracket does.
TEST(TrackedStoreListeners, InsertingAndRemovingAnnounceNothingAndRemovingDestroys) {
  std::vector<Call> first_calls;
  std::vector<Call> second_calls;
  TrackedStore<TestRecord> store(kBase);
  store.insert_listener(7, std::make_unique<RecordingListener>(first_calls));
  // A second listener under the same id replaces the first.
  store.insert_listener(7, std::make_unique<RecordingListener>(second_calls));
  store.remove_listener(8); // none there: nothing happens
  // The replacement took the old entry's place rather than adding a second one.
  ASSERT_EQ(store.listeners.size(), 1u);

  auto guard = begin_modify(store);
  guard.value().text = "changed";
  finish_modify(std::move(guard));
  // Only the replacing listener hears the change, so the replaced one was dropped from the store.
  EXPECT_TRUE(first_calls.empty());
  EXPECT_EQ(second_calls.size(), 1u);

  store.remove_listener(7);
  EXPECT_TRUE(store.listeners.empty());
  auto again = begin_modify(store);
  again.value().text = "changed again";
  finish_modify(std::move(again));
  // After removal no listener remains, so the second change reaches none and the count stays at
  // one.
  EXPECT_EQ(second_calls.size(), 1u);
}

} // namespace
