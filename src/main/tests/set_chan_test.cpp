/*
 * Tests the `set_chan` callback on a `TrackedStore` whose one listener counts change
 * announcements, capturing stdout for each call. An accepted state updates the device record and
 * is inserted at the front of `cmd_queue` in a single change. A refused state leaves the record
 * equal to its old value and announces nothing. Once `kMaxQueuedCommands` commands are waiting,
 * further states are refused but still printed.
 */
#include "vemo_host_server/set_chan.hpp"

#include <gtest/gtest.h>

namespace {

using device_types::ChannelState;
using device_types::OnState;
using device_types::SetChannel;
using vemo_host_server::StoreType;

// Counts the announcements of one store.
class CountingListener : public kiv_backend::ChangeListener<StoreType> {
public:
  explicit CountingListener(int& calls) : calls_(calls) {}
  // One call per announced change, so `calls` counts changes, not states sent.
  void on_changed(const StoreType&, const StoreType&) override { ++calls_; }

private:
  int& calls_;
};

class SetChan : public testing::Test {
protected:
  SetChan() : store(StoreType::initial("/dev/x")) {
    store.insert_listener(1, std::make_unique<CountingListener>(calls));
  }

  // Runs one callback call with stdout captured, and appends the captured text to `printed`. It
  // returns whether the callback succeeded.
  bool send(const nlohmann::json& args) {
    testing::internal::CaptureStdout();
    const bool ok = vemo_host_server::set_chan(store, args, 1).has_value();
    printed += testing::internal::GetCapturedStdout();
    return ok;
  }

  kiv_backend::TrackedStore<StoreType> store;
  int calls = 0;
  std::string printed;
};

// A complete channel state in object form. The pulse fields are fixed, and tests vary only the
// number, on-state and intensity.
nlohmann::json channel_json(int num, const char* on_state = "ConstantOn", int intensity = 5) {
  return {{"num", num},
          {"on_state", on_state},
          {"intensity", intensity},
          {"pulse_duration_usec", 1000},
          {"pulse_period_usec", 10000},
          {"num_pulses", 100}};
}

TEST_F(SetChan, StoresTheChannelAndQueuesItInOneChange) {
  ASSERT_TRUE(send(channel_json(2)));
  const ChannelState expected{2, OnState::ConstantOn, 5, 1000, 10000, 100};
  EXPECT_EQ(store.value.device.ch2, expected);
  ASSERT_EQ(store.value.cmd_queue.size(), 1u);
  EXPECT_EQ(std::get<SetChannel>(store.value.cmd_queue[0]).state, expected);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(printed, "new channel state received: ChannelState { num: 2, on_state: ConstantOn, "
                     "intensity: 5, pulse_duration_usec: 1000, pulse_period_usec: 10000, "
                     "num_pulses: 100 }\n");
}

// Off with intensity 1 and the fixed pulse fields equals the default channel 1, yet the command is
// still queued and a change is still announced.
TEST_F(SetChan, TheSameStateAgainStillQueuesAndAnnounces) {
  ASSERT_TRUE(send(channel_json(1, "Off", 1)));
  EXPECT_EQ(store.value.device.ch1, device_types::DeviceState::default_state().ch1);
  EXPECT_EQ(store.value.cmd_queue.size(), 1u);
  EXPECT_EQ(calls, 1);
}

// Each new command goes in at index 0, so the oldest sits at the back, where the serial loop takes
// it from.
TEST_F(SetChan, NewestCommandFirst) {
  ASSERT_TRUE(send(channel_json(1, "ConstantOn", 10)));
  ASSERT_TRUE(send(channel_json(1, "ConstantOn", 20)));
  ASSERT_TRUE(send(channel_json(3, "PulseTrainOn", 30)));
  ASSERT_EQ(store.value.cmd_queue.size(), 3u);
  const auto intensity = [&](std::size_t i) {
    return std::get<SetChannel>(store.value.cmd_queue[i]).state.intensity;
  };
  EXPECT_EQ(intensity(0), 30);
  EXPECT_EQ(intensity(1), 20);
  EXPECT_EQ(intensity(2), 10);
  EXPECT_EQ(calls, 3);
}

// A positional array is also read, and an unknown key is ignored. Intensity 16033 is stored
// although the page would not send it.
TEST_F(SetChan, AcceptedShapes) {
  ASSERT_TRUE(send(nlohmann::json::array({1, "ConstantOn", 5, 1000, 10000, 100})));
  auto extra = channel_json(3, "Off", 16033); // above the page's limit, still stored
  extra["colour"] = "blue";
  ASSERT_TRUE(send(extra));
  EXPECT_EQ(store.value.device.ch3.intensity, 16033);
  EXPECT_EQ(calls, 2);
}

// Fills the queue with one accepted command per slot, each of them one change.
TEST_F(SetChan, AFullQueueRefusesTheCommandAndKeepsTheRecord) {
  for (std::size_t i = 0; i < vemo_host_server::kMaxQueuedCommands; ++i) {
    ASSERT_TRUE(send(channel_json(1, "ConstantOn", static_cast<int>(i + 1))));
  }
  const StoreType full = store.value;
  printed.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(send(channel_json(2, "PulseTrainOn", 999)));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(store.value, full);
  EXPECT_EQ(calls, static_cast<int>(vemo_host_server::kMaxQueuedCommands));
  // The state is still printed before it is refused, as every state read is.
  EXPECT_EQ(printed, "new channel state received: ChannelState { num: 2, on_state: PulseTrainOn, "
                     "intensity: 999, pulse_duration_usec: 1000, pulse_period_usec: 10000, "
                     "num_pulses: 100 }\n");
  // This log line shows `kMaxQueuedCommands` to be 256.
  EXPECT_EQ(logged, "ERROR:vemo_host_server: command queue full (256 commands waiting for the "
                    "device), channel state not taken\n");

  // Once the device has taken the oldest command there is room for one more.
  store.value.cmd_queue.pop_back();
  // With one slot free, the same state is now taken and the queue is full again.
  ASSERT_TRUE(send(channel_json(2, "PulseTrainOn", 999)));
  EXPECT_EQ(store.value.device.ch2.intensity, 999);
  EXPECT_EQ(store.value.cmd_queue.size(), vemo_host_server::kMaxQueuedCommands);
  // The refusal leaves the device record alone too, so channel 3 keeps its default.
  EXPECT_FALSE(send(channel_json(3)));
  EXPECT_EQ(store.value.device.ch3, device_types::DeviceState::default_state().ch3);
}

struct RefusalCase {
  std::string name;
  nlohmann::json args;
  // True when the state was read and printed, and only its channel number was refused.
  bool printed; // the state was read, only its number is unusable
};

class SetChanRefusal : public SetChan, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SetChanRefusal, ChangesNothing) {
  const StoreType before = store.value;
  EXPECT_FALSE(send(GetParam().args));
  EXPECT_EQ(store.value, before);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(!printed.empty(), GetParam().printed) << printed;
}

// Channel numbers 0 and 4 are read and printed, then refused when set. The values 256, -1,
// intensity 65536, an unknown on-state, and every wrongly shaped argument (null, a number, JSON
// inside a string, an empty object, an object wrapped in an array) are refused while reading,
// before anything is printed.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SetChanRefusal,
    testing::Values(RefusalCase{"NumZero", channel_json(0), true},
                    RefusalCase{"NumFour", channel_json(4), true},
                    RefusalCase{"NumTooBig", channel_json(256), false},
                    RefusalCase{"NumNegative", channel_json(-1), false},
                    RefusalCase{"IntensityTooBig", channel_json(1, "Off", 65536), false},
                    RefusalCase{"UnknownOnState", channel_json(1, "Blinking"), false},
                    RefusalCase{"Null", nullptr, false}, RefusalCase{"Number", 7, false},
                    RefusalCase{"JsonInAString", channel_json(1).dump(), false},
                    RefusalCase{"EmptyObject", nlohmann::json::object(), false},
                    RefusalCase{"Wrapped", nlohmann::json::array({channel_json(1)}), false}),
    [](const auto& info) { return info.param.name; });

} // namespace
