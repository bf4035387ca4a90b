// The fake device seen from the host's side of its pty: what it answers, what
// it records, what it can be told to send, and how it vanishes and returns.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "platform/fd/unique_fd.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// The host's end of the line: the link opened as the program opens it.
class HostEnd {
public:
  explicit HostEnd(const std::string& path, int extra_flags = 0)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | extra_flags)) {}

  bool is_open() const { return fd_.valid(); }

  // Asks for exclusive use of the line, as the program does when it opens it.
  bool claim_exclusive_use() { return ::ioctl(fd_.get(), TIOCEXCL) == 0; }

  // The line's input flags.
  std::optional<tcflag_t> input_flags() const {
    termios settings{};
    if (::tcgetattr(fd_.get(), &settings) != 0) {
      return std::nullopt;
    }
    return settings.c_iflag;
  }
  // Raw mode, as the program sets the line.
  bool make_raw() {
    termios settings{};
    if (::tcgetattr(fd_.get(), &settings) != 0) {
      return false;
    }
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd_.get(), TCSANOW, &settings) == 0;
  }

  bool write(std::string_view bytes) {
    return ::write(fd_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `count` bytes have come, the line ends or fails, or the time-out.
  std::string read(std::size_t count, std::chrono::milliseconds timeout = 5000ms) {
    const auto until = Clock::now() + timeout;
    std::string bytes;
    while (bytes.size() < count && Clock::now() < until) {
      pollfd ready{fd_.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (::poll(&ready, 1, static_cast<int>(std::max(left.count(), 0L))) <= 0) {
        break;
      }
      char chunk[512];
      const ssize_t got = ::read(fd_.get(), chunk, std::min(sizeof chunk, count - bytes.size()));
      if (got <= 0) {
        ended_ = true;
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  // One frame: the start byte, the little-endian length and that many bytes;
  // `frame_error` tells what was wrong when there is no whole frame.
  std::optional<std::string> read_frame(std::string& frame_error) {
    const std::string head = read(3);
    if (head.size() < 3) {
      frame_error = "the frame's head did not come: " + to_hex(head);
      return std::nullopt;
    }
    if (static_cast<unsigned char>(head[0]) != 0xFF) {
      frame_error = "no start byte: " + to_hex(head);
      return std::nullopt;
    }
    const std::size_t length =
        static_cast<unsigned char>(head[1]) + 256 * static_cast<unsigned char>(head[2]);
    std::string payload = read(length);
    if (payload.size() != length) {
      frame_error = "announced " + std::to_string(length) + " bytes, got " + to_hex(payload);
      return std::nullopt;
    }
    return payload;
  }

  // On a descriptor opened with O_NONBLOCK: writes zero bytes one at a time,
  // each once the line has room for it, as the program writes, until no room
  // comes for half a second, at most `limit` bytes; true when it stopped
  // taking them.
  bool fills_up(std::size_t limit) {
    constexpr char zero = '\0';
    for (std::size_t written = 0; written < limit;) {
      pollfd room{fd_.get(), POLLOUT, 0};
      if (::poll(&room, 1, 500) == 0) {
        return true;
      }
      const ssize_t count = ::write(fd_.get(), &zero, 1);
      if (count > 0) {
        ++written;
      } else if (errno != EAGAIN) {
        return false;
      }
    }
    return false;
  }

  // Writes all of `bytes`, waiting while the line is full, at most `timeout`.
  bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!bytes.empty() && Clock::now() < until) {
      pollfd ready{fd_.get(), POLLOUT, 0};
      ::poll(&ready, 1, 50);
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
      }
    }
    return bytes.empty();
  }

  // True when a read reports the end of the line or fails (the pty is gone).
  bool line_gone() {
    read(1, 2000ms);
    return ended_;
  }

private:
  platform::UniqueFd fd_;
  bool ended_ = false;
};

std::string bytes(std::initializer_list<int> values) {
  std::string result;
  for (const int value : values) {
    result += static_cast<char>(value);
  }
  return result;
}

// MessagePack text of up to 31 bytes, and of 32 to 255 bytes.
std::string msgpack_text(const std::string& text) {
  if (text.size() < 32) {
    return static_cast<char>(0xA0 + text.size()) + text;
  }
  return bytes({0xD9, static_cast<int>(text.size())}) + text;
}

// The payload on the line behind its start byte and little-endian length.
std::string framed(const std::string& payload) {
  return bytes({0xFF, static_cast<int>(payload.size() & 0xFF),
                static_cast<int>(payload.size() >> 8)}) +
         payload;
}

const std::string kInfoRequest = bytes({0xFF, 0x02, 0x00, 0xA1, 0x3F});
const std::string kDefaultInfo = bytes({0x83}) + msgpack_text("meta") + bytes({0x01}) +
                                 msgpack_text("name") + msgpack_text("fake vemo led") +
                                 msgpack_text("v") + bytes({0x08});

class FakeDeviceTest : public ::testing::Test {
protected:
  void start(const FakeDeviceOptions& options = {}) {
    auto started = FakeDevice::start(options);
    ASSERT_TRUE(started) << started.error();
    device_.emplace(std::move(*started));
  }
  FakeDevice& device() { return *device_; }

  std::optional<FakeDevice> device_;
};

struct InfoCase {
  const char* label;
  friend void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.label; }
  FakeDeviceOptions options;
  std::string payload; // the reply's payload, byte for byte
};

class InfoReplyTest : public FakeDeviceTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoReplyTest, AnswersTheInformationRequestWithOneFrame) {
  start(GetParam().options);
  HostEnd host(device().link());
  ASSERT_TRUE(host.is_open()) << device().link();
  ASSERT_TRUE(host.write(kInfoRequest));

  std::string frame_error;
  const auto payload = host.read_frame(frame_error);
  ASSERT_TRUE(payload) << frame_error;
  EXPECT_EQ(to_hex(*payload), to_hex(GetParam().payload));

  auto frame = device().next_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)["kind"], "info_request");
  EXPECT_EQ((*frame)["message"], "?");
  auto answered = device().next_event("answered");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["hex"], to_hex(framed(*payload)));
}

const std::string kLongName(290, 'n');

INSTANTIATE_TEST_SUITE_P(
    Replies, InfoReplyTest,
    ::testing::Values(
        InfoCase{"defaults_as_a_map_of_meta_name_v", {}, kDefaultInfo},
        InfoCase{"values_given_and_v_in_two_bytes",
                 {.meta = 2, .name = "abc", .v = 300},
                 bytes({0x83}) + msgpack_text("meta") + bytes({0x02}) + msgpack_text("name") +
                     msgpack_text("abc") + msgpack_text("v") + bytes({0xCD, 0x01, 0x2C})},
        InfoCase{"array_form",
                 {.name = "abc", .array_form = true},
                 bytes({0x93, 0x01}) + msgpack_text("abc") + bytes({0x08})},
        // 308 bytes: the length's high byte is used.
        InfoCase{"long_name_in_str16",
                 {.name = kLongName},
                 bytes({0x83}) + msgpack_text("meta") + bytes({0x01}) + msgpack_text("name") +
                     bytes({0xDA, 0x01, 0x22}) + kLongName + msgpack_text("v") + bytes({0x08})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FakeDeviceTest, SilentDeviceRecordsTheRequestButDoesNotAnswer) {
  start({.silent = true});
  HostEnd host(device().link());
  ASSERT_TRUE(host.write(kInfoRequest));
  auto frame = device().next_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)["kind"], "info_request");
  // Events come in order: an answer would come before this acknowledgement.
  ASSERT_TRUE(device().set_silent(false));
  EXPECT_TRUE(device().events("answered").empty());

  ASSERT_TRUE(host.write(kInfoRequest));
  ASSERT_TRUE(device().next_event("answered"));
}

struct RecordCase {
  const char* label;
  friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.label; }
  std::vector<std::string> writes; // written one after another
  std::vector<nlohmann::json> frames;
};

class RecordTest : public FakeDeviceTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, RecordsEveryFrameDecoded) {
  start({.silent = true});
  HostEnd host(device().link());
  for (const auto& chunk : GetParam().writes) {
    ASSERT_TRUE(host.write(chunk));
  }
  for (const auto& expected : GetParam().frames) {
    auto frame = device().next_frame();
    ASSERT_TRUE(frame) << frame.error();
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ((*frame)[key], value) << key << " in " << frame->dump();
    }
  }
}

// The default channel 1 as the host sends it.
const std::string kSetChannel = bytes({0x92, 0x00, 0x86}) + msgpack_text("num") + bytes({0x01}) +
                                msgpack_text("on_state") + bytes({0x92, 0x00, 0xC0}) +
                                msgpack_text("intensity") + bytes({0x01}) +
                                msgpack_text("pulse_duration_usec") + bytes({0xCD, 0x03, 0xE8}) +
                                msgpack_text("pulse_period_usec") + bytes({0xCD, 0x27, 0x10}) +
                                msgpack_text("num_pulses") + bytes({0x64});

INSTANTIATE_TEST_SUITE_P(
    Frames, RecordTest,
    ::testing::Values(RecordCase{"set_channel",
                                 {bytes({0xFF, 0x57, 0x00}) + kSetChannel},
                                 {{{"kind", "SetChannel"},
                                   {"hex", to_hex(kSetChannel)},
                                   {"message",
                                    {0,
                                     {{"num", 1},
                                      {"on_state", {0, nullptr}},
                                      {"intensity", 1},
                                      {"pulse_duration_usec", 1000},
                                      {"pulse_period_usec", 10000},
                                      {"num_pulses", 100}}}}}}},
                      RecordCase{"bytes_before_the_start_byte_are_dropped",
                                 {bytes({0x00, 0x12, 0xFF, 0x01, 0x00, 0x7F})},
                                 {{{"kind", "other"}, {"hex", "7f"}, {"message", 127}}}},
                      RecordCase{
                          "a_frame_in_pieces_then_an_empty_frame",
                          {bytes({0xFF, 0x0C, 0x00, 0x92, 0x01, 0x98, 1, 2, 3}),
                           bytes({4, 5, 6, 7, 0xCC, 0xC8, 0xFF, 0x00, 0x00})},
                          {{{"kind", "EchoRequest"}, {"message", {1, {1, 2, 3, 4, 5, 6, 7, 200}}}},
                           {{"kind", "undecodable"}, {"hex", ""}}}},
                      RecordCase{"ff_inside_length_and_payload_is_data",
                                 {bytes({0xFF, 0x01, 0x00, 0xFF})},
                                 {{{"kind", "other"}, {"hex", "ff"}, {"message", -1}}}}),
    [](const auto& info) { return std::string(info.param.label); });

struct SendCase {
  const char* label;
  friend void PrintTo(const SendCase& c, std::ostream* out) { *out << c.label; }
  nlohmann::json command;
  std::string line; // what the host reads
};

class SendTest : public FakeDeviceTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, SendsWhatItIsToldTo) {
  start();
  HostEnd host(device().link());
  auto ack = device().command(GetParam().command);
  ASSERT_TRUE(ack) << ack.error();
  EXPECT_EQ(to_hex(host.read(GetParam().line.size())), to_hex(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SendTest,
    ::testing::Values(
        SendCase{"echo_response",
                 {{"cmd", "send_echo"}, {"bytes", {1, 2, 3, 4, 5, 6, 7, 200}}},
                 bytes({0xFF, 0x0C, 0x00, 0x92, 0x00, 0x98, 1, 2, 3, 4, 5, 6, 7, 0xCC, 0xC8})},
        SendCase{"empty_frame", {{"cmd", "send_frame"}, {"hex", ""}}, bytes({0xFF, 0x00, 0x00})},
        SendCase{"raw_bytes", {{"cmd", "send_raw"}, {"hex", "00ff0102"}}, bytes({0, 0xFF, 1, 2})},
        SendCase{"information_reply_on_command", {{"cmd", "send_info"}}, framed(kDefaultInfo)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FakeDeviceTest, RefusesBadCommandsAndGoesOn) {
  start();
  for (const nlohmann::json& bad :
       {nlohmann::json{{"cmd", "no_such_command"}}, nlohmann::json{{"cmd", "send_raw"}},
        nlohmann::json{{"cmd", "send_frame"}, {"hex", "zz"}},
        nlohmann::json{{"cmd", "send_echo"}, {"bytes", {1, 2}}},
        nlohmann::json{{"cmd", "set"}, {"meta", "one"}}, nlohmann::json{{"cmd", "come_back"}},
        nlohmann::json{{"cmd", "stop_reading"}, {"seconds", "soon"}}}) {
    EXPECT_FALSE(device().command(bad)) << bad.dump();
  }
  HostEnd host(device().link());
  ASSERT_TRUE(host.write(kInfoRequest));
  std::string frame_error;
  EXPECT_TRUE(host.read_frame(frame_error)) << frame_error;
}

TEST_F(FakeDeviceTest, VanishesAndComesBackUnderTheSameLink) {
  start();
  HostEnd before(device().link());
  ASSERT_TRUE(before.is_open());
  ASSERT_TRUE(device().vanish());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(device().link())));
  EXPECT_TRUE(before.line_gone());
  EXPECT_FALSE(device().send_echo({}));

  auto back = device().come_back();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::filesystem::read_symlink(device().link()), (*back)["pty"].get<std::string>());
  EXPECT_EQ(device().pty(), (*back)["pty"].get<std::string>());
  // The old end stays dead; a new open reaches the new pty, which answers.
  EXPECT_TRUE(before.line_gone());
  HostEnd after(device().link());
  ASSERT_TRUE(after.is_open());
  ASSERT_TRUE(after.write(kInfoRequest));
  std::string frame_error;
  EXPECT_TRUE(after.read_frame(frame_error)) << frame_error;
}

TEST_F(FakeDeviceTest, StopsReadingUntilToldToResume) {
  start();
  ASSERT_TRUE(device().stop_reading());
  HostEnd host(device().link(), O_NONBLOCK);
  ASSERT_TRUE(host.is_open());
  // Nobody drains the line, so the host's writes fill it up and then block.
  EXPECT_TRUE(host.fills_up(16 * 1024 * 1024));

  ASSERT_TRUE(device().resume_reading());
  // The filler holds no start byte; once it is drained the request gets through.
  ASSERT_TRUE(host.write_all(kInfoRequest, 5000ms));
  auto frame = device().next_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)["kind"], "info_request");
}

TEST_F(FakeDeviceTest, StopsReadingForAWhileThenReadsByItselfAndTellsWhetherTheLineWasFull) {
  start();
  HostEnd host(device().link(), O_NONBLOCK);
  ASSERT_TRUE(host.is_open());
  auto line = device().line();
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ((*line)["reading"], true);
  // A pty holds some 20 KB from a writer that waits for room before each byte.
  const std::size_t room = (*line)["room"];
  EXPECT_GT(room, 4096u);
  EXPECT_LT(room, 1024u * 1024u);

  // A few bytes are read as they are, with no word of a full line.
  ASSERT_TRUE(device().stop_reading_for(1));
  ASSERT_TRUE(host.write(bytes({0x01, 0x02, 0x03})));
  auto resumed = device().next_event("reading_resumed");
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["waiting"], 3);
  EXPECT_EQ((*resumed)["full"], false);

  // A line filled up is told apart.
  ASSERT_TRUE(device().stop_reading_for(3));
  EXPECT_TRUE(host.fills_up(16 * 1024 * 1024));
  resumed = device().next_event("reading_resumed");
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_GE((*resumed)["waiting"], room);
  EXPECT_EQ((*resumed)["full"], true);
  // Nobody told it to, yet it drains the filler and reads the request behind it.
  ASSERT_TRUE(host.write_all(kInfoRequest, 5000ms));
  auto frame = device().next_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)["kind"], "info_request");
}

TEST_F(FakeDeviceTest, DropPartialForgetsAFrameTheHostLeftUnfinished) {
  start();
  HostEnd host(device().link());
  ASSERT_TRUE(host.is_open());
  for (const std::string& written :
       {std::string(), bytes({0xFF}), bytes({0xFF, 0x05, 0x00, 0x01})}) {
    ASSERT_TRUE(written.empty() || host.write(written));
    // What was written before the command is read first, and only then forgotten.
    auto dropped = device().drop_partial();
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ((*dropped)["hex"], to_hex(written));
  }
  // The next frame is read from its start byte on.
  ASSERT_TRUE(host.write(kInfoRequest));
  auto frame = device().next_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)["kind"], "info_request");
  EXPECT_EQ(device().events("frame").size(), 1u);
}

TEST_F(FakeDeviceTest, ForgetsAFrameTheHostLeftUnfinishedWhenItClosesTheLine) {
  // As a program that ends in the middle of a request, and the next one that
  // opens the line after it.
  start();
  for (const std::string& written :
       {bytes({0xFF}), bytes({0xFF, 0x05, 0x00, 0x01}), kInfoRequest}) {
    {
      HostEnd host(device().link());
      ASSERT_TRUE(host.is_open());
      ASSERT_TRUE(host.write(written));
    }
    auto closed = device().next_event("closed");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ((*closed)["hex"], written == kInfoRequest ? "" : to_hex(written));
  }
  HostEnd host(device().link());
  ASSERT_TRUE(host.is_open());
  ASSERT_TRUE(host.write(kInfoRequest));
  std::string frame_error;
  EXPECT_TRUE(host.read_frame(frame_error)) << frame_error;
  // The whole request written before and this one; nothing else was read as a frame.
  for (int i = 0; i < 2; ++i) {
    auto frame = device().next_frame();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ((*frame)["kind"], "info_request");
  }
}

struct LeaveCase {
  const char* label;
  friend void PrintTo(const LeaveCase& c, std::ostream* out) { *out << c.label; }
  FakeDeviceOptions options;
  std::string written; // by the host that leaves, before it goes
};

class FakeDeviceHostLeavesTest : public FakeDeviceTest,
                                 public ::testing::WithParamInterface<LeaveCase> {};

// A host that asked for exclusive use of the line and went without giving it up
// (a program that was killed) must not keep the next one out, as a serial port
// comes free when its last holder closes it. A pty would keep the exclusive use
// for as long as the device holds its master side, and refuse everyone but root.
TEST_P(FakeDeviceHostLeavesTest, TheNextHostGetsAFreshLineAsTheDeviceWasStarted) {
  constexpr tcflag_t kStartFlags = IXON | IXOFF | IXANY | ISTRIP;
  start(GetParam().options);
  const std::string first_pty = device().pty();
  {
    HostEnd leaving(device().link());
    ASSERT_TRUE(leaving.is_open()) << std::strerror(errno);
    ASSERT_TRUE(leaving.claim_exclusive_use()) << std::strerror(errno);
    // Whatever it found, the host leaves the line raw.
    ASSERT_TRUE(leaving.make_raw());
    ASSERT_TRUE(GetParam().written.empty() || leaving.write(GetParam().written));
  }
  auto closed = device().next_event("closed");
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_NE(device().pty(), first_pty);
  EXPECT_EQ(std::filesystem::read_symlink(device().link()), device().pty());

  HostEnd next(device().link());
  ASSERT_TRUE(next.is_open()) << device().link() << ": " << std::strerror(errno);
  // The line is as the device's options made it, not as the last host left it.
  const auto flags = next.input_flags();
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags & kStartFlags, GetParam().options.flow_control_line ? kStartFlags : 0u);
  ASSERT_TRUE(next.make_raw());
  ASSERT_TRUE(next.write(kInfoRequest));
  std::string frame_error;
  EXPECT_TRUE(next.read_frame(frame_error)) << frame_error;
  // What both hosts wrote was recorded, each request once.
  const std::size_t requests = GetParam().written == kInfoRequest ? 2 : 1;
  for (std::size_t i = 0; i < requests; ++i) {
    auto frame = device().next_frame();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ((*frame)["kind"], "info_request");
  }
  ASSERT_TRUE(device().set_silent(false)); // every frame read so far has its event now
  EXPECT_EQ(device().events("frame").size(), requests);
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, FakeDeviceHostLeavesTest,
    ::testing::Values(
        LeaveCase{"after_a_request", {}, kInfoRequest},
        // Opened and closed at once: nothing on the line shows it came.
        LeaveCase{"having_written_nothing", {}, ""},
        LeaveCase{"in_the_middle_of_a_frame", {}, bytes({0xFF, 0x05, 0x00, 0x01})},
        LeaveCase{"from_a_line_with_flow_control", {.flow_control_line = true}, kInfoRequest}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FakeDeviceTest, EndsAndRemovesItsLinkWhenItsInputCloses) {
  start();
  ASSERT_TRUE(std::filesystem::is_symlink(device().link()));
  auto status = device().finish();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, exited_with(0)) << device().script_errors();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(device().link())));
}

} // namespace
} // namespace integration
