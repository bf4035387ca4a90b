#include "vemo_host_server/clock.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Timestamp, SecondsPlusScaledNanoseconds) {
  EXPECT_EQ(vemo_host_server::timestamp_from(12, 250'000'000), 12.25);
  EXPECT_EQ(vemo_host_server::timestamp_from(1'700'000'000, 500'000'000), 1'700'000'000.5);
  EXPECT_EQ(vemo_host_server::timestamp_from(0, 0), 0.0);
  // The product is formed first, then added: 1e-9 * 1 is not lost before the sum.
  EXPECT_EQ(vemo_host_server::timestamp_from(0, 1), 1e-9);
}

TEST(Timestamp, NowIsAPresentDate) {
  const double now = vemo_host_server::now_timestamp();
  EXPECT_GT(now, 1.7e9);
  EXPECT_LT(now, 4.1e9);
}

} // namespace
