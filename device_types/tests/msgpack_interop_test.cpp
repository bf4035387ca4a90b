// The bytes written for every command decode, with an independent
// MessagePack implementation (Debian's python3-msgpack), to the value the
// wire mapping describes; re-encoding them there gives the same bytes, so
// every form written is the shortest one.
#include "device_types/msgpack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "device_types_printers.hpp"
#include "platform/process/child_process.hpp"

namespace {

using namespace device_types;
using Json = nlohmann::ordered_json;

constexpr const char* python = "/usr/bin/python3";

// Prints, per hex argument, the decoded value as JSON and whether packing it
// again gives the same bytes. Exits 77 when the module is missing.
constexpr const char* decode_script = R"(
import json, sys
try:
    import msgpack
except ImportError:
    sys.exit(77)
for arg in sys.argv[1:]:
    data = bytes.fromhex(arg)
    value = msgpack.unpackb(data, raw=False, strict_map_key=True)
    same = msgpack.packb(value, use_bin_type=True) == data
    print(json.dumps(value, separators=(",", ":")), "same" if same else "differs")
)";

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

Json on_state_value(OnState state) {
  return Json::array({static_cast<int>(state), nullptr});
}

// The command as the wire mapping describes it: [index, payload], records as
// maps in field order.
Json wire_value(const ToDevice& command) {
  struct Payload {
    Json operator()(const SetChannel& c) const {
      const auto& s = c.state;
      Json map = Json::object();
      map["num"] = s.num;
      map["on_state"] = on_state_value(s.on_state);
      map["intensity"] = s.intensity;
      map["pulse_duration_usec"] = s.pulse_duration_usec;
      map["pulse_period_usec"] = s.pulse_period_usec;
      map["num_pulses"] = s.num_pulses;
      return map;
    }
    Json operator()(const EchoRequest& c) const { return Json(c.bytes); }
    Json operator()(const Start& c) const {
      Json map = Json::object();
      map["channel_num"] = c.channel_num;
      map["next_state"] = on_state_value(c.next_state);
      return map;
    }
  };
  return Json::array({command.index(), std::visit(Payload{}, command)});
}

std::vector<ToDevice> commands() {
  return {
      SetChannel{DeviceState::default_state().ch1},
      SetChannel{ChannelState{0, OnState::ConstantOn, 0, 0, 0, 0}},
      SetChannel{ChannelState{127, OnState::PulseTrainOn, 127, 127, 127, 127}},
      SetChannel{ChannelState{128, OnState::Off, 128, 255, 256, 255}},
      SetChannel{ChannelState{255, OnState::ConstantOn, 256, 65535, 65536, 256}},
      SetChannel{ChannelState{3, OnState::PulseTrainOn, 65535, 4294967295u, 4294967295u, 65535}},
      EchoRequest{{0, 1, 127, 128, 200, 254, 255, 7}},
      EchoRequest{{1, 2, 3, 4, 5, 6, 7, 200}},
      Start{0, OnState::Off},
      Start{1, OnState::ConstantOn},
      Start{255, OnState::PulseTrainOn},
  };
}

TEST(MsgpackInterop, EveryCommandDecodesElsewhereToItsWireValue) {
  if (!std::filesystem::exists(python)) {
    GTEST_SKIP() << python << " is missing; scripts/setup installs it";
  }
  const auto all = commands();
  std::vector<std::string> args{"-c", decode_script};
  for (const auto& command : all) {
    const auto bytes = write_to_device_msgpack(command);
    ASSERT_TRUE(bytes) << bytes.error().debug();
    args.push_back(hex(*bytes));
  }
  std::string output;
  const auto outcome =
      platform::run_child(python, args, [&output](std::string_view piece) { output += piece; });
  ASSERT_TRUE(outcome) << outcome.error().display();
  if (outcome->exit_status == 77) {
    GTEST_SKIP() << "python3-msgpack is missing; scripts/setup installs it";
  }
  ASSERT_EQ(outcome->exit_status, 0) << output;

  std::istringstream lines(output);
  for (const auto& command : all) {
    std::string decoded;
    std::string verdict;
    ASSERT_TRUE(lines >> decoded >> verdict) << output;
    EXPECT_EQ(Json::parse(decoded), wire_value(command)) << testing::PrintToString(command);
    EXPECT_EQ(verdict, "same") << testing::PrintToString(command);
  }
  std::string rest;
  EXPECT_FALSE(lines >> rest) << output;
}

} // namespace
