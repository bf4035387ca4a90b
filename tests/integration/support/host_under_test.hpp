#pragma once
// The program serving on a free loopback port pair with the fake device as its
// serial device: what most whole-program tests start from.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fake_device.hpp"
#include "ws_client.hpp"

namespace integration {

struct HostOptions {
  FakeDeviceOptions device{};
  // The device vanishes before the program starts, so it finds no device.
  bool device_absent = false;
  bool no_browser = true;
  EnvChanges env{};
  // The program's soft and hard limit of open descriptors; inherited when absent.
  std::optional<unsigned> descriptor_limit{};
};

class HostUnderTest {
public:
  static constexpr milliseconds kStartTimeout{10000};

  // Starts the fake device and the program, and waits until the WebSocket
  // server takes connections. Should another process take one of the ports
  // first, the program is started again on a new pair, with a new device, a
  // few times at most.
  static std::expected<HostUnderTest, HarnessError> start(HostOptions options = {});

  FakeDevice& device() { return device_; }
  ChildProcess& program() { return program_; }
  std::uint16_t http_port() const { return http_port_; }
  std::uint16_t ws_port() const { return static_cast<std::uint16_t>(http_port_ + 1); }
  // "http://127.0.0.1:N/", the page address the program announces.
  std::string page_address() const;

  // A new browser connection; the program sends it the record first.
  std::expected<WsClient, HarnessError> connect(milliseconds timeout = kStartTimeout);

private:
  HostUnderTest(FakeDevice device, ChildProcess program, std::uint16_t http_port)
      : device_(std::move(device)), program_(std::move(program)), http_port_(http_port) {}

  FakeDevice device_; // declared first: the program ends before its device
  ChildProcess program_;
  std::uint16_t http_port_;
};

} // namespace integration
