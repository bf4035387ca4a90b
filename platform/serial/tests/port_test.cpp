/*
 * Exercises SerialPort against a pseudo-terminal: each test builds a Pty, SerialPort::open takes
 * the slave side by its path, and the test plays the device through the master descriptor. The
 * open tests check the slave's termios settings, its exclusive-use flag and its file status flags
 * through the Pty's own slave descriptor. The failure cases compare the count of open descriptors
 * before and after a failed open. The transfer fixture opens the port in SetUp, so each of its
 * tests starts with a freshly opened port on a fresh pair.
 */
#include "platform/serial/port.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fd/unique_fd.hpp"

namespace {

using platform::SerialErrorKind;
using platform::SerialPort;
using platform::UniqueFd;
using namespace std::chrono_literals;

// A pseudo-terminal: the test plays the device on the master side, the port
// opens the slave side by its path.
struct Pty {
  // The test writes device input here and reads the port's output here; resetting it hangs up the
  // line.
  UniqueFd master;
  // Held by the test so that the settings and the exclusive flag can be read apart from the port's
  // own descriptor.
  UniqueFd slave;
  std::string path;

  Pty() {
    int master_fd = -1;
    int slave_fd = -1;
    char name[256] = {};
    // On failure the test is marked failed but keeps running, with every member left empty.
    if (::openpty(&master_fd, &slave_fd, name, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed: " << std::strerror(errno);
      return;
    }
    master = UniqueFd(master_fd);
    slave = UniqueFd(slave_fd);
    path = name;
  }

  termios slave_settings() const {
    termios settings{};
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value;
    // on failure the zero-initialised settings are returned.
    EXPECT_EQ(::tcgetattr(slave.get(), &settings), 0);
    return settings;
  }

  void write_master(const std::vector<std::uint8_t>& bytes) const {
    // In a helper, ASSERT ends only this call and not the test; a short write counts as a failure
    // and is not retried.
    ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Everything the master can read within `wait` of the last byte.
  std::vector<std::uint8_t> read_master(std::chrono::milliseconds wait) const {
    std::vector<std::uint8_t> bytes;
    pollfd entry{master.get(), POLLIN, 0};
    // The wait restarts after each chunk, so reading stops only once `wait` passes with no new
    // byte, or when read reports end or error.
    while (::poll(&entry, 1, static_cast<int>(wait.count())) > 0 && (entry.revents & POLLIN)) {
      std::uint8_t chunk[256];
      const ssize_t got = ::read(master.get(), chunk, sizeof chunk);
      if (got <= 0) {
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
  }
};

bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // Waits at most one second for input on the slave.
  return ::poll(&entry, 1, 1000) > 0 && (entry.revents & POLLIN);
}

std::size_t open_fd_count() {
  std::size_t count = 0;
  // Only the difference between two counts is used, so any descriptor the iteration itself holds
  // appears in both.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

int exclusive_flag(int fd) {
  int flag = -1;
  // TIOCGEXCL stores 1 when exclusive mode is set and 0 when it is not; -1 remains if the ioctl
  // fails.
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &flag), 0);
  return flag;
}

TEST(SerialPortOpen, SetsTheRawModeBitsAndLeavesEveryOtherSettingAsItWas) {
  Pty pty;
  // Unusual settings beforehand: every bit the open must keep is set to a
  // value it would not choose, every bit it must change starts the other way.
  // (A pseudo-terminal itself forces 8 data bits, no parity and CREAD.)
  termios unusual = pty.slave_settings();
  ::cfsetispeed(&unusual, B1200);
  ::cfsetospeed(&unusual, B1200);
  // Clears CLOCAL so that the open has to set it, and sets odd parity, two stop bits, hang-up on
  // close and hardware flow control, which the open must keep.
  unusual.c_cflag =
      (unusual.c_cflag & ~static_cast<tcflag_t>(CLOCAL)) | PARODD | CSTOPB | HUPCL | CRTSCTS;
  unusual.c_iflag |= IXON | IXOFF | IXANY | ISTRIP | IGNBRK | INLCR | IGNCR | ICRNL;
  unusual.c_oflag |= OPOST | ONLCR | OCRNL;
  unusual.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | TOSTOP | NOFLSH;
  // VMIN 5 and VTIME 7 differ from the 0 and 0 that the open must write.
  unusual.c_cc[VMIN] = 5;
  unusual.c_cc[VTIME] = 7;
  // Changed control characters show whether the open copies the rest of c_cc unchanged.
  unusual.c_cc[VINTR] = 0x01;
  unusual.c_cc[VSTART] = 0x05;
  ASSERT_EQ(::tcsetattr(pty.slave.get(), TCSANOW, &unusual), 0);
  // Read back because the pty may not accept every requested bit; the expectation starts from what
  // it actually holds.
  const termios before = pty.slave_settings();
  ASSERT_EQ(::cfgetospeed(&before), static_cast<speed_t>(B1200));
  // Confirms that the bits the test depends on took effect, so the later comparison cannot pass
  // trivially.
  ASSERT_EQ(before.c_cflag & (CLOCAL | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CSTOPB | CRTSCTS));
  ASSERT_EQ(before.c_iflag & (IXON | IXOFF | ICRNL), static_cast<tcflag_t>(IXON | IXOFF | ICRNL));
  ASSERT_EQ(before.c_cc[VMIN], 5);

  auto port = SerialPort::open(pty.path);
  ASSERT_TRUE(port) << port.error().debug();
  const termios after = pty.slave_settings();

  // Applies only the raw-mode changes to the prior settings; any other change the port makes fails
  // the field-by-field comparison.
  termios expected = before;
  expected.c_cflag |= CREAD | CLOCAL;
  expected.c_lflag &=
      ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  expected.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Every byte passes unchanged: no software flow control, no 8th-bit stripping.
  expected.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | ISTRIP);
  // With VMIN and VTIME both 0, a read on the terminal returns at once with whatever is available.
  expected.c_cc[VMIN] = 0;
  expected.c_cc[VTIME] = 0;

  EXPECT_EQ(after.c_cflag, expected.c_cflag);
  EXPECT_EQ(after.c_iflag, expected.c_iflag);
  EXPECT_EQ(after.c_oflag, expected.c_oflag);
  EXPECT_EQ(after.c_lflag, expected.c_lflag);
  // Compared one index at a time, so a mismatch names the control character.
  for (std::size_t i = 0; i < NCCS; ++i) {
    EXPECT_EQ(after.c_cc[i], expected.c_cc[i]) << "control character " << i;
  }
  // The 1200 baud set beforehand must survive the open.
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST(SerialPortOpen, TakesExclusiveUseUntilTheOwnerCloses) {
  Pty pty;
  ASSERT_EQ(exclusive_flag(pty.slave.get()), 0);
  std::optional<SerialPort> owner;
  {
    auto opened = SerialPort::open(pty.path);
    ASSERT_TRUE(opened) << opened.error().debug();
    // Exclusive mode belongs to the terminal, so the slave descriptor sees what the port set.
    EXPECT_EQ(exclusive_flag(pty.slave.get()), 1);
    // The moved-from port ends here without ending exclusive use.
    owner.emplace(std::move(*opened));
  }
  // The temporary `opened` has been destroyed here, and the moved-to port still holds exclusive
  // use.
  EXPECT_EQ(exclusive_flag(pty.slave.get()), 1);
  // The file status flags are cleared: the port blocks.
  EXPECT_EQ(::fcntl(owner->native_handle(), F_GETFL) & O_NONBLOCK, 0);
  owner.reset();
  // Destroying the owning port ends exclusive use.
  EXPECT_EQ(exclusive_flag(pty.slave.get()), 0);
}

TEST(SerialPortOpen, DiscardsBytesThatArrivedBeforeTheOpen) {
  Pty pty;
  // A complete line in the terminal's default canonical mode, waiting to be read.
  pty.write_master({'s', 't', 'a', 'l', 'e', '\n'});
  // Makes sure the stale line is queued on the slave before the open, so the test cannot pass only
  // because the bytes arrived late.
  ASSERT_TRUE(wait_readable(pty.slave.get()));

  auto port = SerialPort::open(pty.path);
  ASSERT_TRUE(port) << port.error().debug();

  const auto byte = port->read_byte();
  // Any byte read here means the open kept input that was pending.
  ASSERT_FALSE(byte) << "read " << int(*byte);
  EXPECT_EQ(byte.error().kind(), SerialErrorKind::TimedOut);
}

struct OpenFailureCase {
  std::string name;
  std::string path;
  SerialErrorKind kind;
  // Exact expected debug text; when absent, only the kind and the general error properties are
  // checked.
  std::optional<std::string> debug;
};

class SerialPortOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(SerialPortOpenFailure, ReportsTheKindAndClosesWhatItOpened) {
  const auto& c = GetParam();
  // Taken before the open, so a descriptor that a failed open leaks shows up as a higher count at
  // the end.
  const std::size_t fds_before = open_fd_count();
  const auto port = SerialPort::open(c.path);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().kind(), c.kind);
  EXPECT_FALSE(port.error().description().empty());
  // An open failure displays as its description alone and has no underlying cause.
  EXPECT_EQ(port.error().display(), port.error().description());
  EXPECT_EQ(port.error().cause(), nullptr);
  if (c.debug) {
    EXPECT_EQ(port.error().debug(), *c.debug);
  }
  EXPECT_EQ(open_fd_count(), fds_before);
}

// Each case's name becomes its test name. The embedded-NUL path is built with an explicit length
// of 11, so the NUL and the byte after it stay in the string; the open must refuse it as invalid
// input instead of opening the prefix.
INSTANTIATE_TEST_SUITE_P(
    Paths, SerialPortOpenFailure,
    ::testing::Values(
        OpenFailureCase{"Missing", "/nonexistent/ttyVEMO0", SerialErrorKind::NoDevice,
                        "SerialPortError { kind: NoDevice, description: \"No such file or "
                        "directory\" }"},
        OpenFailureCase{"NotATerminal", "/dev/null", SerialErrorKind::InvalidInput,
                        "SerialPortError { kind: InvalidInput, description: \"Inappropriate "
                        "ioctl for device\" }"},
        OpenFailureCase{"ADirectory", "/", SerialErrorKind::Io, std::nullopt},
        OpenFailureCase{"EmbeddedNul", std::string("/dev/null\0x", 11),
                        SerialErrorKind::InvalidInput, std::nullopt}),
    [](const auto& info) { return info.param.name; });

class SerialPortTransfer : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body.
    auto opened = SerialPort::open(pty.path);
    ASSERT_TRUE(opened) << opened.error().debug();
    port.emplace(std::move(*opened));
  }

  Pty pty;
  std::optional<SerialPort> port;
};

// Bytes that a terminal in cooked mode would turn into signals, line editing,
// CR/NL translation or end of file, and the frame start byte.
const std::vector<std::uint8_t> kSpecialBytes = {0xFF, '\r', '\n', 0x03, 0x04, 0x0F, 0x16,
                                                 0x1A, 0x1C, 0x7F, 0x00, 'a',  0xFF};

TEST_F(SerialPortTransfer, ReadsEveryByteAsSent) {
  pty.write_master(kSpecialBytes);
  std::vector<std::uint8_t> received;
  // One read per byte, so the port must hand over each byte on its own even though all of them
  // arrived in one write.
  for (std::size_t i = 0; i < kSpecialBytes.size(); ++i) {
    const auto byte = port->read_byte();
    ASSERT_TRUE(byte) << "byte " << i << ": " << byte.error().debug();
    received.push_back(*byte);
  }
  EXPECT_EQ(received, kSpecialBytes);
  // After the thirteen bytes nothing is left, so the next read must time out.
  const auto after = port->read_byte();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), SerialErrorKind::TimedOut);
}

TEST_F(SerialPortTransfer, WritesEveryByteAsGiven) {
  for (const std::uint8_t byte : kSpecialBytes) {
    const auto written = port->write_byte(byte);
    ASSERT_TRUE(written) << written.error().debug();
    EXPECT_EQ(*written, 1u);
  }
  // Waits until 100 ms pass with no new output, so every byte must reach the master by then.
  EXPECT_EQ(pty.read_master(100ms), kSpecialBytes);
}

TEST_F(SerialPortTransfer, AReadWithNothingToReadTimesOutAfterTheTimeOut) {
  ASSERT_TRUE(port->set_timeout(100ms));
  const auto start = std::chrono::steady_clock::now();
  const auto byte = port->read_byte();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(byte);
  EXPECT_EQ(byte.error().kind(), SerialErrorKind::TimedOut);
  // 90 ms leaves a small margin below the 100 ms time-out.
  EXPECT_GE(waited, 90ms);
}

TEST_F(SerialPortTransfer, AByteArrivingDuringTheWaitIsRead) {
  // The long time-out only bounds the test should the byte never be seen.
  ASSERT_TRUE(port->set_timeout(5s));
  // A jthread joins when destroyed, so the writer finishes before the fixture's pty is destroyed.
  std::jthread device([this] {
    std::this_thread::sleep_for(50ms);
    pty.write_master({0x42});
  });
  const auto byte = port->read_byte();
  ASSERT_TRUE(byte) << byte.error().debug();
  EXPECT_EQ(*byte, 0x42);
}

TEST_F(SerialPortTransfer, AReadAfterTheOtherEndClosedIsAFailure) {
  // Closing the master hangs up the line as the slave sees it.
  pty.master.reset();
  const auto byte = port->read_byte();
  ASSERT_FALSE(byte);
  // Only requires the kind not to be a time-out; which failure kind a hang-up gives is left open.
  EXPECT_NE(byte.error().kind(), SerialErrorKind::TimedOut) << byte.error().debug();
}

TEST_F(SerialPortTransfer, AWriteThatTheOtherEndNeverTakesTimesOut) {
  ASSERT_TRUE(port->set_timeout(20ms));
  // Nobody reads the master: the line fills up and then refuses more.
  std::optional<platform::SerialPortError> failure;
  // Tries up to 1 << 20, that is 1048576, single-byte writes, and the first refused write ends the
  // loop.
  for (int i = 0; i < (1 << 20) && !failure; ++i) {
    if (auto written = port->write_byte(0x55); !written) {
      failure = std::move(written.error());
    }
  }
  ASSERT_TRUE(failure) << "the line never filled up";
  EXPECT_EQ(failure->kind(), SerialErrorKind::TimedOut) << failure->debug();
}

TEST_F(SerialPortTransfer, ANegativeTimeOutIsRefusedAndChangesNothing) {
  ASSERT_TRUE(port->set_timeout(250ms));
  // Even one negative nanosecond is refused.
  const auto refused = port->set_timeout(-1ns);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SerialErrorKind::InvalidInput);
  // The refused call leaves the earlier 250 ms in place.
  EXPECT_EQ(port->timeout(), 250ms);
}

} // namespace
