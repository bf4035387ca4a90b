// A link over the real serial port, with a pseudo-terminal's master side
// playing the device.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fd/unique_fd.hpp"
#include "platform/serial/port.hpp"
#include "tamber/frame_link.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 2000) == 1 && (entry.revents & POLLIN) != 0;
}

// Up to `count` bytes, each awaited for a bounded time.
Bytes read_up_to(int fd, std::size_t count) {
  Bytes bytes(count);
  std::size_t have = 0;
  while (have < count && readable(fd)) {
    const ssize_t got = ::read(fd, bytes.data() + have, count - have);
    if (got <= 0) {
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// A pseudo-terminal whose slave side the link has opened as its serial port.
struct PtyLink {
  platform::UniqueFd master;
  platform::UniqueFd slave;
  tamber::FrameLink link;

  static std::optional<PtyLink> open() {
    int master_fd = -1;
    int slave_fd = -1;
    char path[256] = {};
    if (::openpty(&master_fd, &slave_fd, path, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return std::nullopt;
    }
    platform::UniqueFd master(master_fd);
    platform::UniqueFd slave(slave_fd);
    auto port = platform::SerialPort::open(path);
    if (!port) {
      ADD_FAILURE() << port.error().debug();
      return std::nullopt;
    }
    return PtyLink{std::move(master), std::move(slave), tamber::FrameLink(std::move(*port))};
  }
};

TEST(SerialFrameLink, CarriesFramesBothWaysAndFailsWhenTheDeviceGoes) {
  std::optional<PtyLink> pty = PtyLink::open();
  ASSERT_TRUE(pty);
  platform::UniqueFd& master = pty->master;
  tamber::FrameLink& link = pty->link;

  // Out: the whole frame in one tick, which then waits one read time-out.
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  const auto sent = link.tick();
  ASSERT_TRUE(sent) << sent.error().debug();
  EXPECT_EQ(*sent, (tamber::TickResult{false, true}));
  EXPECT_EQ(read_up_to(master.get(), 5), (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));

  // In: a frame whose bytes a cooked terminal would have changed.
  const Bytes frame = {0xFF, 0x04, 0x00, '\r', 0x03, 0xFF, '\n'};
  ASSERT_EQ(::write(master.get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  const auto received = link.tick();
  ASSERT_TRUE(received) << received.error().debug();
  EXPECT_TRUE(received->frame_ready);
  const auto payload = link.take_frame();
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, (Bytes{'\r', 0x03, 0xFF, '\n'}));

  // The device goes away.
  master.reset();
  const auto failed = link.tick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().descr(), "unexpected error during getc_try()");
}

// A device that stops reading: once the line is full a write waits out its
// time-out and the byte is not written, the link goes on reading, and the
// frame is finished once the device reads again.
TEST(SerialFrameLink, AFullLineLeavesTheFramePendingUntilTheDeviceReadsAgain) {
  std::optional<PtyLink> pty = PtyLink::open();
  ASSERT_TRUE(pty);
  platform::UniqueFd& master = pty->master;
  platform::UniqueFd& slave = pty->slave;
  tamber::FrameLink& link = pty->link;

  // Fill the line towards the device with bytes that hold no start byte.
  ASSERT_EQ(::fcntl(slave.get(), F_SETFL, O_NONBLOCK), 0);
  const Bytes filler(256, 0x00);
  std::size_t filled = 0;
  while (true) {
    const ssize_t wrote = ::write(slave.get(), filler.data(), filler.size());
    if (wrote < 0) {
      ASSERT_EQ(errno, EAGAIN);
      // The kernel may still move bytes on inside the pty and make room again;
      // the line is full once no room comes for a while.
      pollfd room{slave.get(), POLLOUT, 0};
      if (::poll(&room, 1, 500) == 0) {
        break;
      }
      continue;
    }
    filled += static_cast<std::size_t>(wrote);
    ASSERT_LT(filled, 16u * 1024 * 1024) << "the line never filled up";
  }

  // The device sends meanwhile: the tick reads its frame although nothing was written.
  const Bytes echo = {0xFF, 0x01, 0x00, 0x7F};
  ASSERT_EQ(::write(master.get(), echo.data(), echo.size()), static_cast<ssize_t>(echo.size()));
  ASSERT_TRUE(link.start_send({0xA1, 0x3F}));
  const auto waiting = link.tick();
  ASSERT_TRUE(waiting) << waiting.error().debug();
  EXPECT_EQ(*waiting, (tamber::TickResult{true, false}));
  EXPECT_FALSE(link.send_idle());
  const auto received = link.take_frame();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, (Bytes{0x7F}));

  // The device reads the filler and then the whole frame.
  EXPECT_EQ(read_up_to(master.get(), filled).size(), filled);
  ASSERT_TRUE(link.block_until_send_done());
  EXPECT_EQ(read_up_to(master.get(), 5), (Bytes{0xFF, 0x02, 0x00, 0xA1, 0x3F}));
}

} // namespace
