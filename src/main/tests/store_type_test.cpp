/*
 * Tests the program's record type by applying one change at a time to a copy of a fixed sample and
 * checking whether the copy still equals the original. Further tests cover how floats and queue
 * order affect equality, that a copy is independent of its source, what the initial record holds,
 * and the JSON writer's output. That output lists keys in the order the fields are declared.
 */
#include "vemo_host_server/store_type.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace {

using device_types::ChannelState;
using device_types::OnState;
using device_types::SetChannel;
using vemo_host_server::StoreType;

// Fixed times keep equality and JSON checks independent of when the test runs.
StoreType sample() {
  StoreType record = StoreType::initial("/dev/vemoled");
  record.device_connection_status.when = 100.5;
  record.host_time = 101.25;
  return record;
}

// All three fields besides num differ from the defaults, so a queued copy of these channels is
// distinguishable from the device's own channels.
ChannelState channel(std::uint8_t num) {
  return ChannelState{num, OnState::ConstantOn, 5, 1, 2, 3};
}

struct EqualityCase {
  std::string name;
  std::function<void(StoreType&)> change;
  bool equal;
};

class RecordEquality : public testing::TestWithParam<EqualityCase> {};

TEST_P(RecordEquality, ComparesEveryField) {
  const StoreType before = sample();
  StoreType after = before;
  GetParam().change(after);
  // Only `after` is changed, so the expected flag says whether that one change is visible to
  // operator==.
  EXPECT_EQ(before == after, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RecordEquality,
    testing::Values(
        EqualityCase{"Nothing", [](StoreType&) {}, true},
        EqualityCase{"OnlyWhen", [](StoreType& r) { r.device_connection_status.when += 1; }, false},
        EqualityCase{"OnlyHostTime", [](StoreType& r) { r.host_time += 1e-6; }, false},
        EqualityCase{"SameTextOtherVariant",
                     [](StoreType& r) {
                       // The text stays the same but the variant alternative changes, and the
                       // records must then differ. Equality therefore compares which alternative
                       // is held, not just its text.
                       r.device_connection_status.state =
                           vemo_host_server::CorrectDeviceConnected{"program starting"};
                     },
                     false},
        EqualityCase{"DeviceFileByte", [](StoreType& r) { r.device_file.back() = 'X'; }, false},
        EqualityCase{"ChannelField", [](StoreType& r) { r.device.ch2.num_pulses = 7; }, false},
        EqualityCase{"QueueOrder",
                     [](StoreType& r) {
                       r.cmd_queue = {SetChannel{channel(1)}, SetChannel{channel(2)}};
                     },
                     false}),
    [](const auto& info) { return info.param.name; });

TEST(RecordEquality, FloatRules) {
  StoreType a = sample();
  a.host_time = 0.0;
  StoreType b = a;
  b.host_time = -0.0;
  // Under IEEE comparison 0.0 equals -0.0, so records that differ only in the sign of zero compare
  // equal.
  EXPECT_EQ(a, b) << "0.0 and -0.0 are the same time";

  a.host_time = std::numeric_limits<double>::quiet_NaN();
  const StoreType copy = a;
  // NaN compares unequal to everything, so a record holding one is unequal even to an exact copy
  // of itself.
  EXPECT_NE(a, copy) << "a NaN time is never equal, not even to its own copy";

  StoreType q1 = sample();
  StoreType q2 = sample();
  q1.cmd_queue = {SetChannel{channel(1)}, SetChannel{channel(2)}};
  q2.cmd_queue = {SetChannel{channel(2)}, SetChannel{channel(1)}};
  // The same commands in another order make the queues differ, because the queue is compared
  // element by element.
  EXPECT_NE(q1, q2);
}

TEST(Record, CopySharesNothing) {
  StoreType original = sample();
  original.cmd_queue.push_back(SetChannel{channel(1)});
  StoreType copy = original;
  copy.device_file += "-other";
  // Changes only the copy's first command. The original must still hold intensity 5 from
  // channel(1).
  std::get<SetChannel>(copy.cmd_queue[0]).state.intensity = 999;
  copy.cmd_queue.push_back(SetChannel{channel(3)});
  EXPECT_EQ(original.device_file, "/dev/vemoled");
  EXPECT_EQ(original.cmd_queue.size(), 1u);
  EXPECT_EQ(std::get<SetChannel>(original.cmd_queue[0]).state.intensity, 5);
}

TEST(Record, InitialValues) {
  const StoreType record = StoreType::initial("/dev/ttyX");
  EXPECT_EQ(record.device, device_types::DeviceState::default_state());
  EXPECT_EQ(record.device_file, "/dev/ttyX");
  EXPECT_TRUE(record.cmd_queue.empty());
  const auto* state =
      std::get_if<vemo_host_server::NoDevice>(&record.device_connection_status.state);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->text, "program starting");
  EXPECT_GT(record.device_connection_status.when, 1.7e9);
  EXPECT_GE(record.host_time, record.device_connection_status.when);
}

TEST(Record, JsonFormInDeclarationOrder) {
  StoreType record = sample();
  record.cmd_queue = {SetChannel{channel(2)}};
  std::string text;
  // The writer appends to `text`.
  platform::json::Writer writer(text);
  vemo_host_server::write_json(writer, record);
  // Unlike the pushed message, keys here follow declaration order: device, device_file,
  // device_connection_status, cmd_queue, host_time. Within a channel the order is num, on_state,
  // intensity and so on.
  EXPECT_EQ(
      text,
      "{\"device\":{\"max_intensity\":16032,"
      "\"ch1\":{\"num\":1,\"on_state\":\"Off\",\"intensity\":1,\"pulse_duration_usec\":1000,"
      "\"pulse_period_usec\":10000,\"num_pulses\":100},"
      "\"ch2\":{\"num\":2,\"on_state\":\"Off\",\"intensity\":1,\"pulse_duration_usec\":1000,"
      "\"pulse_period_usec\":10000,\"num_pulses\":100},"
      "\"ch3\":{\"num\":3,\"on_state\":\"Off\",\"intensity\":1,\"pulse_duration_usec\":1000,"
      "\"pulse_period_usec\":10000,\"num_pulses\":100}},"
      "\"device_file\":\"/dev/vemoled\","
      "\"device_connection_status\":{\"when\":100.5,\"state\":{\"NoDevice\":\"program starting\"}},"
      "\"cmd_queue\":[{\"SetChannel\":{\"num\":2,\"on_state\":\"ConstantOn\",\"intensity\":5,"
      "\"pulse_duration_usec\":1,\"pulse_period_usec\":2,\"num_pulses\":3}}],"
      "\"host_time\":101.25}");

  // An infinite time is written as null, as NaN is in the pushed message.
  record.host_time = std::numeric_limits<double>::infinity();
  text.clear();
  platform::json::Writer again(text);
  vemo_host_server::write_json(again, record);
  EXPECT_TRUE(text.ends_with("\"host_time\":null}"));
}

} // namespace
