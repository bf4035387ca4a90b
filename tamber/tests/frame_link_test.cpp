/*
 * Tests FrameLink against a ScriptedPort, whose PortScript is shared with the fixture. The script
 * decides what each read and write does and records the written bytes, the read calls and whether
 * the port was closed. The sending tests check the frame layout and what happens when a write is
 * not taken or fails. In the tests, a tick writes before it reads, and it stops reading at a
 * time-out or a finished frame. The receiving tests feed byte runs and time-outs and check which
 * tick reports which frame. Later tests cover block_until_send_done, closing the port on
 * destruction and the texts of Error.
 */
#include "tamber/frame_link.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_port.hpp"

namespace {

using tamber::FrameLink;
using tamber::TickResult;
using tamber_test::concat;
using tamber_test::counting_bytes;
using tamber_test::PortScript;
using tamber_test::ScriptedPort;
using tamber_test::WriteStep;
using Bytes = std::vector<std::uint8_t>;

// The exact texts the library's errors carry; the tests compare descr() against them.
const std::string kInProgress = "Previous send in progress. Hint: block_until_send_done().";
const std::string kTooLong = "frame data too long";
const std::string kPutcFailed = "unexpected error during putc_try()";
const std::string kGetcFailed = "unexpected error during getc_try()";
const std::string kNotAvailable = "frame not available";

// Fields in order frame_ready, then send_idle: an idle sender and no frame received.
constexpr TickResult kIdleNothingReceived{false, true};

class FrameLinkTest : public ::testing::Test {
protected:
  std::shared_ptr<PortScript> script = std::make_shared<PortScript>();
  // The fixture keeps its own handle on the script, so tests can still change and inspect it after
  // the link owns the port.
  FrameLink link{std::make_unique<ScriptedPort>(script)};

  TickResult tick_ok() {
    const auto result = link.tick();
    // On failure this records the debug text and returns a default TickResult, so the caller's
    // comparison fails as well instead of the test stopping.
    EXPECT_TRUE(result) << result.error().debug();
    return result.value_or(TickResult{});
  }

  Bytes take_ok() {
    auto frame = link.take_frame();
    EXPECT_TRUE(frame) << frame.error().debug();
    return frame.value_or(Bytes{});
  }
};

// Sending.

struct SendCase {
  std::string name;
  Bytes payload;
  // The bytes expected before the payload: 0xFF, then the length's low and high byte.
  Bytes header;
};

class FrameLinkSend : public FrameLinkTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(FrameLinkSend, OneTickWritesTheWholeFrameThenWaitsOneReadTimeOut) {
  const auto& c = GetParam();
  ASSERT_TRUE(link.start_send(c.payload));
  EXPECT_EQ(tick_ok(), kIdleNothingReceived);
  EXPECT_EQ(script->line, concat(c.header, c.payload));
  // With nothing scripted, this single read times out and ends the tick.
  EXPECT_EQ(script->read_calls, 1u);

  // Nothing is pending any more: waiting for the send touches no port.
  ASSERT_TRUE(link.block_until_send_done());
  EXPECT_EQ(script->read_calls, 1u);
  EXPECT_EQ(script->line.size(), c.header.size() + c.payload.size());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, FrameLinkSend,
    ::testing::Values(SendCase{"TwoBytes", {0xA1, 0x3F}, {0xFF, 0x02, 0x00}},
                      SendCase{"Empty", {}, {0xFF, 0x00, 0x00}},
                      SendCase{"ThreeHundredBytes", counting_bytes(300), {0xFF, 0x2C, 0x01}},
                      SendCase{"LargestPayload", counting_bytes(65535, 7), {0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return info.param.name; });

struct RefusalCase {
  std::string name;
  std::optional<Bytes> pending; // a frame started before the refused one
  std::size_t refused_size;
  std::string message;
};

class FrameLinkStartRefusal : public FrameLinkTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FrameLinkStartRefusal, ChangesNothing) {
  const auto& c = GetParam();
  if (c.pending) {
    ASSERT_TRUE(link.start_send(*c.pending));
  }
  const auto refused = link.start_send(Bytes(c.refused_size, 0x11));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().descr(), c.message);

  // A pending frame still goes out whole, and nothing else does.
  EXPECT_EQ(tick_ok(), kIdleNothingReceived);
  // 0x02, 0x00 is the length of the two-byte frame that the WhilePending cases start first.
  EXPECT_EQ(script->line, c.pending ? concat({0xFF, 0x02, 0x00}, *c.pending) : Bytes{});
  // The sender is usable again once idle.
  ASSERT_TRUE(link.start_send({0x01}));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FrameLinkStartRefusal,
    ::testing::Values(RefusalCase{"TooLong", std::nullopt, 65536, kTooLong},
                      RefusalCase{"WhilePending", Bytes{0xA1, 0x3F}, 3, kInProgress},
                      RefusalCase{"TooLongWhilePending", Bytes{0xA1, 0x3F}, 65536, kInProgress}),
    [](const auto& info) { return info.param.name; });

// A write that takes nothing, or whose time-out passes first (a device that
// does not read for a while), leaves the byte not written: the tick still reads,
// and the next one tries the same byte again.
class FrameLinkWriteNotTaken : public FrameLinkTest,
                               public ::testing::WithParamInterface<WriteStep> {};

TEST_P(FrameLinkWriteNotTaken, IsRetriedWithTheSameByteByTheNextTick) {
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  // The start byte and the length's low byte are taken; the length's high byte is not written on
  // this tick or the next, and after that the script's writes have run out.
  script->writes = {WriteStep::Take, WriteStep::Take, GetParam(), GetParam()};
  // An empty frame waiting on the read side.
  script->incoming({0xFF, 0x00, 0x00});
  // The receiving half still runs: what the device sent meanwhile is read.
  EXPECT_EQ(tick_ok(), (TickResult{true, false}));
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02}));
  EXPECT_FALSE(link.send_idle());
  // The empty frame that was read while the write was not taken.
  EXPECT_EQ(take_ok(), Bytes{});

  // The second write not taken; nothing is left to read, so the read times out and no frame is
  // ready.
  EXPECT_EQ(tick_ok(), (TickResult{false, false}));
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02}));
  // The writes have run out, so the retried 0x00 and both payload bytes are taken.
  EXPECT_EQ(tick_ok(), kIdleNothingReceived);
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));
}

INSTANTIATE_TEST_SUITE_P(NotWritten, FrameLinkWriteNotTaken,
                         ::testing::Values(WriteStep::TakeNothing, WriteStep::TimedOut),
                         [](const auto& info) {
                           return info.param == WriteStep::TimedOut ? "TimedOut" : "TakeNothing";
                         });

TEST_F(FrameLinkTest, AFailedWriteFailsTheTickBeforeAnyReadAndKeepsTheFrameAtThatByte) {
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  // The fourth write, the first payload byte 0xA1, fails.
  script->writes = {WriteStep::Take, WriteStep::Take, WriteStep::Take, WriteStep::Failed};
  script->incoming({0xFF, 0x00, 0x00});
  const auto failed = link.tick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().descr(), kPutcFailed);
  // The failed write ends the tick before its read half, so the incoming frame is still unread.
  EXPECT_EQ(script->read_calls, 0u);
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02, 0x00}));
  EXPECT_FALSE(link.send_idle()) << "the frame did not get out whole";

  // The byte whose write failed counts as not written.
  EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));
  EXPECT_TRUE(link.send_idle());
}

// Receiving.

// What one tick is expected to report: a frame (taken at once), or nothing.
using TickExpectation = std::optional<Bytes>;

struct ReceiveCase {
  std::string name;
  std::vector<std::optional<Bytes>> chunks; // byte runs; nullopt is a read time-out
  std::vector<TickExpectation> ticks;
};

class FrameLinkReceive : public FrameLinkTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(FrameLinkReceive, ReportsEachCompleteFrame) {
  const auto& c = GetParam();
  for (const auto& chunk : c.chunks) {
    if (chunk) {
      script->incoming(*chunk);
    } else {
      script->read_times_out();
    }
  }
  for (std::size_t i = 0; i < c.ticks.size(); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i));
    const TickResult result = tick_ok();
    EXPECT_TRUE(result.send_idle);
    // ASSERT, so that a tick reporting nothing is never followed by a take.
    ASSERT_EQ(result.frame_ready, c.ticks[i].has_value());
    if (c.ticks[i]) {
      EXPECT_EQ(take_ok(), *c.ticks[i]);
    }
  }
  // Every scripted step was consumed; a step left over would mean some tick stopped reading too
  // early.
  EXPECT_TRUE(script->reads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FrameLinkReceive,
    ::testing::Values(
        ReceiveCase{"NoiseBeforeTheStartByteIsDropped",
                    {Bytes{0x00, 0x12, 0xFF, 0x01, 0x00, 0x7F}},
                    {Bytes{0x7F}}},
        ReceiveCase{"StartByteValueAsLength",
                    {concat({0xFF, 0xFF, 0x00}, counting_bytes(255, 1))},
                    {counting_bytes(255, 1)}},
        ReceiveCase{"StartByteValueAsPayload", {Bytes{0xFF, 0x01, 0x00, 0xFF}}, {Bytes{0xFF}}},
        ReceiveCase{"EmptyPayload", {Bytes{0xFF, 0x00, 0x00}}, {Bytes{}}},
        ReceiveCase{"LengthHighByte",
                    {concat({0xFF, 0x2C, 0x01}, counting_bytes(300))},
                    {counting_bytes(300)}},
        ReceiveCase{"LargestPayload",
                    {concat({0xFF, 0xFF, 0xFF}, counting_bytes(65535, 3))},
                    {counting_bytes(65535, 3)}},
        ReceiveCase{"PayloadAcrossATimeOut",
                    {Bytes{0xFF, 0x03, 0x00, 0xAA}, std::nullopt, Bytes{0xBB, 0xCC}},
                    {std::nullopt, Bytes{0xAA, 0xBB, 0xCC}}},
        ReceiveCase{"LengthAcrossATimeOut",
                    {Bytes{0xFF, 0x02}, std::nullopt, Bytes{0x00, 0x01, 0x02}},
                    {std::nullopt, Bytes{0x01, 0x02}}},
        ReceiveCase{"NoiseAlone", {Bytes{0x01, 0x02, 0x03}}, {std::nullopt}},
        ReceiveCase{"BackToBack",
                    {Bytes{0xFF, 0x01, 0x00, 0x01, 0xFF, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x03}},
                    {Bytes{0x01}, Bytes{}, Bytes{0x03}, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FrameLinkTest, AHeldFrameStopsReadingUntilItIsTaken) {
  script->incoming({0xFF, 0x01, 0x00, 0x01, 0xFF, 0x01, 0x00, 0x02});
  EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  // Four reads: the start byte, two length bytes and the one payload byte; the second frame stays
  // unread.
  EXPECT_EQ(script->read_calls, 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  }
  // While the frame is held, ticks read nothing more.
  EXPECT_EQ(script->read_calls, 4u);

  EXPECT_EQ(take_ok(), Bytes{0x01});
  EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  EXPECT_EQ(take_ok(), Bytes{0x02});
}

struct ReadFailureCase {
  std::string name;
  void (*fail)(PortScript&);
};

class FrameLinkReadFailure : public FrameLinkTest,
                             public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(FrameLinkReadFailure, FailsTheTickAndKeepsThePartialFrame) {
  script->incoming({0xFF, 0x02, 0x00, 0xAA});
  // The failing step comes right after 0xAA, so the partial frame holds 0xAA when the read fails.
  GetParam().fail(*script);
  script->incoming({0xBB});
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  const auto failed = link.tick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().descr(), kGetcFailed);
  // The frame was written whole before the read failed.
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));
  EXPECT_TRUE(link.send_idle());

  EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  // The failure kept the partial frame, and 0xBB completes it; the 0x5A that a Count step stores
  // is not part of the frame.
  EXPECT_EQ(take_ok(), (Bytes{0xAA, 0xBB}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FrameLinkReadFailure,
    ::testing::Values(ReadFailureCase{"PortFailure", [](PortScript& s) { s.read_fails(); }},
                      ReadFailureCase{"NoByteRead", [](PortScript& s) { s.read_reports(0); }},
                      ReadFailureCase{"TwoBytesRead", [](PortScript& s) { s.read_reports(2); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(FrameLinkTest, TakeFrameWithoutACompleteFrameIsRefusedAndChangesNothing) {
  const auto fresh = link.take_frame();
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().descr(), kNotAvailable);

  script->incoming({0xFF, 0x02, 0x00, 0xAA});
  // Only part of the frame has come in, so the tick reports nothing ready.
  EXPECT_EQ(tick_ok(), kIdleNothingReceived);
  const auto partial = link.take_frame();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().descr(), kNotAvailable);

  script->incoming({0xBB});
  EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  EXPECT_EQ(take_ok(), (Bytes{0xAA, 0xBB}));
  // A frame can be taken only once; a second take is refused.
  EXPECT_FALSE(link.take_frame());
}

// Waiting for a send.

TEST_F(FrameLinkTest, BlockUntilSendDoneTicksUntilTheFrameIsOut) {
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  // Tick one and tick two each fail to write 0xFF; tick three writes 0xFF but not 0x02; tick four
  // writes the rest.
  script->writes = {WriteStep::TakeNothing, WriteStep::TakeNothing, WriteStep::Take,
                    WriteStep::TakeNothing};
  ASSERT_TRUE(link.block_until_send_done());
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));
  // Four ticks, each with its read time-out.
  EXPECT_EQ(script->read_calls, 4u);
}

TEST_F(FrameLinkTest, AFrameReceivedWhileWaitingForASendIsReportedByTheNextTick) {
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  script->writes = {WriteStep::TakeNothing};
  script->incoming({0xFF, 0x01, 0x00, 0x55, 0xFF});
  ASSERT_TRUE(link.block_until_send_done());
  // All four reads happen in the first tick, which stops once the frame is complete; the next tick
  // sends the rest and reads nothing, since a frame is held.
  EXPECT_EQ(script->read_calls, 4u);

  EXPECT_EQ(tick_ok(), (TickResult{true, true}));
  // The frame is still held until the take, so there is still no read; the trailing 0xFF stays in
  // the script.
  EXPECT_EQ(script->read_calls, 4u);
  EXPECT_EQ(take_ok(), Bytes{0x55});
}

TEST_F(FrameLinkTest, BlockUntilSendDoneEndsWithTheFirstFailingTick) {
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  // Tick one cannot write 0xFF and times out on its one read; tick two fails on the write before
  // reading.
  script->writes = {WriteStep::TakeNothing, WriteStep::Failed};
  const auto failed = link.block_until_send_done();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().descr(), kPutcFailed);
  EXPECT_EQ(script->read_calls, 1u);

  script->read_fails();
  // Now every write is taken and the frame goes out whole, but the scripted read failure still
  // ends the wait with an error.
  const auto read_failed = link.block_until_send_done();
  ASSERT_FALSE(read_failed);
  EXPECT_EQ(read_failed.error().descr(), kGetcFailed);
  EXPECT_EQ(script->line, (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));
}

TEST(FrameLinkLifetime, DestroyingTheLinkClosesItsPort) {
  auto script = std::make_shared<PortScript>();
  {
    FrameLink link(std::make_unique<ScriptedPort>(script));
    ASSERT_TRUE(link.start_send({0x01, 0x02}));
    script->incoming({0xFF, 0x05});
    ASSERT_TRUE(link.tick());
    EXPECT_FALSE(script->closed);
  }
  // Only ScriptedPort's destructor sets closed, so the link destroyed the port it owned.
  EXPECT_TRUE(script->closed);
}

// The error's operations.

struct ErrorCase {
  std::string descr;
  std::string display;
  std::string debug;
};

class TamberError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TamberError, AnswersTheErrorOperations) {
  const auto& c = GetParam();
  const tamber::Error error(c.descr);
  EXPECT_EQ(error.description(), c.descr);
  EXPECT_EQ(error.display(), c.display);
  EXPECT_EQ(error.debug(), c.debug);
  // An Error made from a description alone has no cause.
  EXPECT_EQ(error.cause(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TamberError,
    ::testing::Values(ErrorCase{kNotAvailable, "Error: frame not available",
                                "Error { descr: \"frame not available\" }"},
                      ErrorCase{kInProgress,
                                "Error: Previous send in progress. Hint: block_until_send_done().",
                                "Error { descr: \"Previous send in progress. Hint: "
                                "block_until_send_done().\" }"},
                      ErrorCase{kGetcFailed, "Error: unexpected error during getc_try()",
                                "Error { descr: \"unexpected error during getc_try()\" }"}));

} // namespace
