#pragma once
// Controls tools/fake_device/fake_device.py, a stand-in for the LED device on
// a pseudo-terminal: starts it with a link in a folder of its own, sends it
// JSON commands and reads its JSON events, each wait bounded by a time-out.
// The script ends when its standard input closes, so it cannot outlive us.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace integration {

struct FakeDeviceOptions {
  // The device-information reply: the versions the program expects, and a name.
  std::int64_t meta = 1;
  // A view, not a std::string: g++ 12 at -O3 reports a false
  // -Wmaybe-uninitialized for a defaulted std::string member of an aggregate
  // built with designated initializers.
  std::string_view name = "fake vemo led";
  std::int64_t v = 8;
  bool array_form = false; // reply as [meta, name, v] instead of a map
  bool silent = false;     // do not answer the information request
  // The pty starts as a new terminal, with software flow control and 8th-bit
  // stripping on, instead of raw: the program must make the line transparent.
  bool flow_control_line = false;
};

class FakeDevice {
public:
  static constexpr milliseconds kDefaultTimeout{10000};

  static std::expected<FakeDevice, HarnessError> start(const FakeDeviceOptions& options = {},
                                                       milliseconds timeout = kDefaultTimeout);

  // The stable path of the device (a symlink to the current pty).
  const std::string& link() const { return link_; }
  // The pty the link points to, as of the last event read: the device puts a
  // fresh pty under the link whenever its host closes the line.
  const std::string& pty() const { return pty_; }

  // Sends one command ({"cmd": ..., ...}) and returns its acknowledgement;
  // the script's refusal is an error. Other events that come meanwhile are kept.
  std::expected<nlohmann::json, HarnessError> command(nlohmann::json command,
                                                      milliseconds timeout = kDefaultTimeout);

  // The next event of `type` ("frame", "answered", ...) not yet returned.
  std::expected<nlohmann::json, HarnessError> next_event(std::string_view type,
                                                         milliseconds timeout = kDefaultTimeout);
  // The next received frame, as {"hex", "kind", "message", ...}.
  std::expected<nlohmann::json, HarnessError> next_frame(milliseconds timeout = kDefaultTimeout) {
    return next_event("frame", timeout);
  }
  // Every event of `type` received so far, returned or not.
  std::vector<nlohmann::json> events(std::string_view type) const;

  // Shorthands for the commands.
  std::expected<nlohmann::json, HarnessError> set_info(std::int64_t meta, std::string name,
                                                       std::int64_t v);
  std::expected<nlohmann::json, HarnessError> set_silent(bool silent);
  std::expected<nlohmann::json, HarnessError> send_info();
  std::expected<nlohmann::json, HarnessError> send_echo(const std::array<std::uint8_t, 8>& bytes);
  std::expected<nlohmann::json, HarnessError> send_frame(std::string_view payload);
  std::expected<nlohmann::json, HarnessError> send_raw(std::string_view bytes);
  std::expected<nlohmann::json, HarnessError> stop_reading();
  // Stops reading for `seconds`, then reads again by itself and reports a
  // "reading_resumed" event: "waiting", the bytes it read at once then, and
  // "full", whether they were as many as the line holds.
  std::expected<nlohmann::json, HarnessError> stop_reading_for(double seconds);
  std::expected<nlohmann::json, HarnessError> resume_reading();
  // The ack's "reading", and "room": how many bytes the line holds from a host
  // that writes each byte once there is room for it, as the program writes.
  std::expected<nlohmann::json, HarnessError> line();
  // Reads what the host wrote so far and forgets a frame it left unfinished;
  // the ack's "hex" holds the forgotten bytes.
  std::expected<nlohmann::json, HarnessError> drop_partial();
  // Closes the pty and removes the link; reads on the host's side fail.
  std::expected<nlohmann::json, HarnessError> vanish();
  // A new pty under the same link.
  std::expected<nlohmann::json, HarnessError> come_back();

  // Closes the script's standard input, as the end of a test does, and waits
  // for it to end; it removes its link on the way out.
  std::expected<ExitStatus, HarnessError> finish(milliseconds timeout = kDefaultTimeout);

  // The script's standard error so far (a Python traceback, should it fail).
  const std::string& script_errors() const { return script_.stderr_text(); }

private:
  FakeDevice(TempDir folder, ChildProcess script)
      : folder_(std::move(folder)), script_(std::move(script)) {}
  // Reads one event line from the script, keeps it in `events_` and returns it.
  std::expected<nlohmann::json, HarnessError> read_event(milliseconds timeout);

  TempDir folder_; // declared first: the script ends before its folder goes
  ChildProcess script_;
  std::string link_;
  std::string pty_;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> events_; // by type
  std::map<std::string, std::size_t, std::less<>> taken_; // by type: how many were returned
  std::int64_t next_id_ = 1;
};

// Bytes as lower-case hex, the form the script's events use.
std::string to_hex(std::string_view bytes);

} // namespace integration
