#include "vemo_host_server/serial_loop.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "device_types/msgpack.hpp"
#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "platform/serial/port.hpp"
#include "tamber/frame_link.hpp"
#include "vemo_host_server/clock.hpp"

namespace vemo_host_server {
namespace {

constexpr std::uint8_t kExpectedMeta = 1;
constexpr std::uint16_t kExpectedVersion = 8;

Error poisoned() {
  return Error::msg("poison error");
}

// The oldest queued command, taken off the end of the queue in one modification.
std::optional<std::optional<device_types::ToDevice>> take_command(const SharedStore& store) {
  std::optional<device_types::ToDevice> command;
  const bool done = modify_record(store, [&](StoreType& record) {
    if (!record.cmd_queue.empty()) {
      command = std::move(record.cmd_queue.back());
      record.cmd_queue.pop_back();
    }
  });
  if (!done) {
    return std::nullopt;
  }
  return command;
}

// The command this session took from the queue whose frame the link has not
// written completely yet.
using Unwritten = std::optional<device_types::ToDevice>;

// Starts the frame of `command`; the sender is idle. A command that the
// encoder or the link refuses would be refused again, so it is dropped.
std::optional<Error> send_command(tamber::FrameLink& link, device_types::ToDevice command,
                                  Unwritten& unwritten) {
  auto payload = device_types::write_to_device_msgpack(command);
  if (!payload) {
    return Error::wrap(ErrorKind::MessagePackError, std::move(payload.error()));
  }
  if (auto started = link.start_send(std::move(*payload)); !started) {
    return Error::wrap(ErrorKind::TamberError, std::move(started.error()));
  }
  unwritten = std::move(command);
  return std::nullopt;
}

// A received frame: a device-information reply is checked and recorded,
// an echo response ignored; anything else ends the session.
std::optional<Error> handle_frame(const std::vector<std::uint8_t>& frame,
                                  const SharedStore& store) {
  if (const auto info = device_types::read_device_info(frame)) {
    if (info->meta != kExpectedMeta) {
      return Error::msg("wrong USB device info version: " + std::to_string(info->meta) +
                        " (expected " + std::to_string(kExpectedMeta) + ")");
    }
    if (info->v != kExpectedVersion) {
      return Error::msg("wrong USB device version: " + std::to_string(info->v) + " (expected " +
                        std::to_string(kExpectedVersion) + ")");
    }
    platform::log::trace(kLogTarget, "USB device version OK");
    const double now = now_timestamp();
    if (!modify_record(store, [&](StoreType& record) {
          record.device_connection_status = {now, CorrectDeviceConnected{""}};
        })) {
      return poisoned();
    }
    return std::nullopt;
  }
  if (auto message = device_types::read_from_device(frame); !message) {
    return Error::wrap(ErrorKind::MessagePackError, std::move(message.error()));
  }
  return std::nullopt;
}

// Puts the command whose frame did not get out back at the oldest end of the
// queue, so that the next session sends it first. It was accepted already, so
// the queue's bound does not turn it away.
void put_back(const SharedStore& store, Unwritten unwritten) {
  if (!unwritten) {
    return;
  }
  modify_record(store,
                [&](StoreType& record) { record.cmd_queue.push_back(std::move(*unwritten)); });
}

// The passes of one session, until one of them ends it. While a frame waits
// for a device that does not read, each pass tries its next byte again and
// reads what the device sends, and no command is taken.
Error run_passes(tamber::FrameLink& link, const SharedStore& store, Unwritten& unwritten) {
  while (true) {
    if (link.send_idle()) {
      auto command = take_command(store);
      if (!command) {
        return poisoned();
      }
      if (*command) {
        if (auto failed = send_command(link, std::move(**command), unwritten)) {
          return std::move(*failed);
        }
      }
    }

    auto ticked = link.tick();
    if (link.send_idle()) {
      unwritten.reset();
    }
    if (!ticked) {
      platform::log::error(kLogTarget,
                           "serial error: " + ticked.error().debug() + ", exiting serial loop");
      return Error::wrap(ErrorKind::TamberError, std::move(ticked.error()));
    }
    if (!ticked->frame_ready) {
      continue;
    }
    auto frame = link.take_frame();
    if (!frame) {
      return Error::wrap(ErrorKind::TamberError, std::move(frame.error()));
    }
    if (auto failed = handle_frame(*frame, store)) {
      return std::move(*failed);
    }
  }
}

} // namespace

Error serial_loop(const std::string& device_path, SharedStore store) {
  auto port = platform::SerialPort::open(device_path);
  if (!port) {
    return Error::wrap(ErrorKind::SerialError, std::move(port.error()));
  }
  if (auto set = port->set_timeout(std::chrono::milliseconds(100)); !set) {
    return Error::wrap(ErrorKind::SerialError, std::move(set.error()));
  }
  tamber::FrameLink link(std::move(*port));

  const auto& request = device_types::device_info_request;
  if (auto started = link.start_send({request.begin(), request.end()}); !started) {
    return Error::wrap(ErrorKind::TamberError, std::move(started.error()));
  }
  if (auto done = link.block_until_send_done(); !done) {
    return Error::wrap(ErrorKind::TamberError, std::move(done.error()));
  }

  Unwritten unwritten;
  Error ended = run_passes(link, store, unwritten);
  put_back(store, std::move(unwritten));
  return ended;
}

void serial_supervisor_thread(std::string device_path, SharedStore store) {
  while (true) {
    const Error ended = serial_loop(device_path, store);
    platform::log::error(kLogTarget, ended.debug());
    const double now = now_timestamp();
    std::string text = ended.debug();
    modify_record(store, [&](StoreType& record) {
      record.device_connection_status = {now, NoDevice{std::move(text)}};
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

} // namespace vemo_host_server
