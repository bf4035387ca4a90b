// The program's record as the browsers receive it.
#include <limits>

#include <gtest/gtest.h>

#include "kiv_backend/store_message.hpp"
#include "vemo_host_server/store_type.hpp"

namespace {

using vemo_host_server::StoreType;

StoreType at_start() {
  StoreType record = StoreType::initial("/dev/vemoled");
  record.device_connection_status.when = 12.25;
  record.host_time = 12.5;
  return record;
}

std::string channel(int num) {
  return R"({"intensity":1,"num":)" + std::to_string(num) +
         R"(,"num_pulses":100,"on_state":"Off","pulse_duration_usec":1000,"pulse_period_usec":10000})";
}

TEST(StorePush, TheStartUpRecordIsSentWithEveryObjectsKeysSorted) {
  const std::string expected =
      R"({"command":{"callback_name":"set_server_store","callback_args":[{"cmd_queue":[],"device":{"ch1":)" +
      channel(1) + R"(,"ch2":)" + channel(2) + R"(,"ch3":)" + channel(3) +
      R"(,"max_intensity":16032},"device_connection_status":{"state":{"NoDevice":"program starting"},"when":12.25},"device_file":"/dev/vemoled","host_time":12.5}]}})";
  EXPECT_EQ(kiv_backend::serialize_store_message(at_start()), expected);
}

TEST(StorePush, AQueuedCommandAndANaNTimeAsTheBrowserSeesThem) {
  StoreType record = at_start();
  record.cmd_queue.push_back(device_types::SetChannel{record.device.ch2});
  record.host_time = std::numeric_limits<double>::quiet_NaN();
  const auto message = kiv_backend::serialize_store_message(record);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find(R"("cmd_queue":[{"SetChannel":)" + channel(2) + "}]"), std::string::npos)
      << *message;
  EXPECT_TRUE(message->ends_with(R"("host_time":null}]}})")) << *message;
}

} // namespace
