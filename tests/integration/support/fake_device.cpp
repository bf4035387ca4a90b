/*
 * Runs the fake device script as a child process and talks to it over its pipes: each command goes
 * to its standard input as one JSON line with a fresh id, and each line it writes to standard
 * output is parsed as an event. read_event is the only reader; it files every event under its type
 * in events_ and records the latest pty name. next_event hands out filed events of one type in
 * arrival order through a per-type count in taken_, so events read while command waits for an ack
 * stay available. start returns the device only after a "ready" event.
 */
#include "fake_device.hpp"

namespace integration {

namespace {

using Clock = std::chrono::steady_clock;

// Time left until the deadline, clamped at zero so that a passed deadline gives a zero wait
// instead of a negative one.
milliseconds left_until(Clock::time_point until) {
  return std::max(std::chrono::duration_cast<milliseconds>(until - Clock::now()), milliseconds(0));
}

} // namespace

// Two digits per byte, high nibble first: byte 0xA7 gives "a7". The cast to unsigned char keeps
// bytes above 0x7F from shifting as negative values; empty input gives an empty string.
std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

std::expected<FakeDevice, HarnessError> FakeDevice::start(const FakeDeviceOptions& options,
                                                          milliseconds timeout) {
  auto folder = TempDir::create();
  if (!folder) {
    return std::unexpected(folder.error());
  }
  // The path handed to the script; the link actually used is the one the "ready" event reports.
  const std::string link = (folder->path() / "device").string();
  std::vector<std::string> args = {VEMO_FAKE_DEVICE_SCRIPT,
                                   "--link",
                                   link,
                                   "--meta",
                                   std::to_string(options.meta),
                                   "--name",
                                   std::string(options.name),
                                   "--v",
                                   std::to_string(options.v)};
  if (options.array_form) {
    args.insert(args.end(), {"--form", "array"});
  }
  if (options.silent) {
    args.push_back("--silent");
  }
  if (options.flow_control_line) {
    args.insert(args.end(), {"--line", "flow"});
  }
  // PYTHONUNBUFFERED makes Python write each event line to the pipe at once instead of holding it
  // in a buffer, which the time-outs here would otherwise hit; standard input is a pipe so
  // commands can be written to it.
  auto script = ChildProcess::spawn({.program = VEMO_PYTHON,
                                     .args = std::move(args),
                                     .env = {{"PYTHONUNBUFFERED", "1"}},
                                     .stdin_mode = StdinMode::pipe});
  if (!script) {
    return std::unexpected(script.error());
  }
  FakeDevice device(std::move(*folder), std::move(*script));
  // Going through next_event files "ready" in events_ and counts it as taken, so a later
  // next_event("ready") waits for a new one.
  auto ready = device.next_event("ready", timeout);
  if (!ready) {
    return std::unexpected(
        HarnessError("the fake device did not start: " + ready.error().display()));
  }
  // A "ready" event without "link" leaves the link empty.
  device.link_ = ready->value("link", "");
  return device;
}

std::expected<nlohmann::json, HarnessError> FakeDevice::read_event(milliseconds timeout) {
  auto line = script_.next_line(Stream::out, timeout);
  if (!line) {
    return std::unexpected(line.error());
  }
  // Parsing without exceptions yields a discarded value for malformed text; such a line, or one
  // that is no object with a string "event", is an error and is not filed.
  auto event = nlohmann::json::parse(*line, nullptr, false);
  if (event.is_discarded() || !event.is_object() || !event.contains("event") ||
      !event["event"].is_string()) {
    return std::unexpected(
        HarnessError("the fake device wrote something that is no event: " + *line));
  }
  // "ready", the acknowledgement of "come_back" and "closed" name the pty the
  // link points to from then on.
  if (event.contains("pty") && event["pty"].is_string()) {
    pty_ = event["pty"];
  }
  const std::string type = event["event"];
  events_[type].push_back(event);
  return event;
}

std::expected<nlohmann::json, HarnessError> FakeDevice::next_event(std::string_view type,
                                                                   milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    const auto found = events_.find(type);
    // operator[] creates a zero count the first time a type is asked for.
    std::size_t& taken = taken_[std::string(type)];
    // With two "frame" events filed and a count of 1, the second is returned and the count becomes
    // 2.
    if (found != events_.end() && taken < found->second.size()) {
      return found->second[taken++];
    }
    // Otherwise one more event of any type is read and the search repeats; each read gets only
    // what is left of the single deadline, so the loop ends with a match or a read error.
    if (auto read = read_event(left_until(until)); !read) {
      return std::unexpected(
          HarnessError("waiting for a \"" + std::string(type) +
                       "\" event of the fake device: " + read.error().display()));
    }
  }
}

std::vector<nlohmann::json> FakeDevice::events(std::string_view type) const {
  const auto found = events_.find(type);
  // A copy of every filed event, returned or not; an unknown type gives an empty list.
  return found == events_.end() ? std::vector<nlohmann::json>{} : found->second;
}

std::expected<nlohmann::json, HarnessError> FakeDevice::command(nlohmann::json command,
                                                                milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  // Ids start at 1 and rise with each call, so the reply can be matched to its command.
  const std::int64_t id = next_id_++;
  command["id"] = id;
  if (auto written = script_.write_stdin(command.dump() + "\n", timeout); !written) {
    return std::unexpected(written.error());
  }
  // The script answers every command, in order, with an ack or an error carrying its id.
  while (true) {
    auto event = read_event(left_until(until));
    if (!event) {
      return std::unexpected(HarnessError("waiting for the fake device to acknowledge " +
                                          command.dump() + ": " + event.error().display()));
    }
    const std::string type = (*event)["event"];
    // Events of other types, and acks or errors with another id, are skipped here but stay filed
    // for next_event; a reply without an id reads as 0, which no command gets.
    if ((type != "ack" && type != "error") || event->value("id", std::int64_t{0}) != id) {
      continue;
    }
    if (type == "error") {
      return std::unexpected(HarnessError("the fake device refused " + command.dump() + ": " +
                                          event->value("message", "")));
    }
    return event;
  }
}

std::expected<ExitStatus, HarnessError> FakeDevice::finish(milliseconds timeout) {
  // Closing standard input is what makes the script end; only then is its exit awaited.
  script_.close_stdin();
  return script_.wait_exit(timeout);
}

std::expected<nlohmann::json, HarnessError> FakeDevice::set_info(std::int64_t meta,
                                                                 std::string name, std::int64_t v) {
  return command({{"cmd", "set"}, {"meta", meta}, {"name", std::move(name)}, {"v", v}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::set_silent(bool silent) {
  return command({{"cmd", "set"}, {"silent", silent}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::send_info() {
  return command({{"cmd", "send_info"}});
}

std::expected<nlohmann::json, HarnessError>
FakeDevice::send_echo(const std::array<std::uint8_t, 8>& bytes) {
  return command({{"cmd", "send_echo"}, {"bytes", bytes}});
}

// Hex encoding lets any bytes, including zeros and non-UTF-8 ones, travel inside the JSON text.
std::expected<nlohmann::json, HarnessError> FakeDevice::send_frame(std::string_view payload) {
  return command({{"cmd", "send_frame"}, {"hex", to_hex(payload)}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::send_raw(std::string_view bytes) {
  return command({{"cmd", "send_raw"}, {"hex", to_hex(bytes)}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::stop_reading() {
  return command({{"cmd", "stop_reading"}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::stop_reading_for(double seconds) {
  return command({{"cmd", "stop_reading"}, {"seconds", seconds}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::resume_reading() {
  return command({{"cmd", "resume_reading"}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::line() {
  return command({{"cmd", "line"}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::drop_partial() {
  return command({{"cmd", "drop_partial"}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::vanish() {
  return command({{"cmd", "vanish"}});
}

std::expected<nlohmann::json, HarnessError> FakeDevice::come_back() {
  return command({{"cmd", "come_back"}});
}

} // namespace integration
