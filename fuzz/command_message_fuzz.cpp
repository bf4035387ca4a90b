// The browser's command messages, arbitrary payloads handed to the command
// dispatch as the WebSocket server hands them over. Beside the sanitizers it
// checks that a callback is called exactly when the payload reads as a
// command naming it, with the arguments and the name that the generic JSON
// reader finds at the same places; that every other outcome writes exactly
// its one error line; and that the store's lock is free and unpoisoned after.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kiv_backend/command_dispatch.hpp"
#include "platform/json/value.hpp"
#include "platform/log/log.hpp"
#include "platform/text/clipped_text.hpp"

namespace {

struct CallRecord {
  std::size_t calls = 0;
  nlohmann::json args;
  kiv_backend::ConnectionId connection = 0;
  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

using Store = kiv_backend::TrackedStore<CallRecord>;
constexpr kiv_backend::ConnectionId kConnection = 7;

// "set_chan" records its call; "fail" records it too and then fails.
kiv_backend::CallbackMap<CallRecord> callbacks() {
  const auto record = [](Store& store, const nlohmann::json& args,
                         kiv_backend::ConnectionId connection) {
    auto guard = kiv_backend::begin_modify(store);
    guard.value().calls += 1;
    guard.value().args = args;
    guard.value().connection = connection;
    kiv_backend::finish_modify(std::move(guard));
  };
  kiv_backend::CallbackMap<CallRecord> map;
  map.emplace("set_chan",
              [record](Store& store, const nlohmann::json& args, kiv_backend::ConnectionId id)
                  -> std::expected<void, kiv_backend::CallbackFailed> {
                record(store, args, id);
                return {};
              });
  map.emplace("fail",
              [record](Store& store, const nlohmann::json& args, kiv_backend::ConnectionId id)
                  -> std::expected<void, kiv_backend::CallbackFailed> {
                record(store, args, id);
                return std::unexpected(kiv_backend::CallbackFailed{});
              });
  return map;
}

// The command's name and arguments where the generic reader finds them: each
// record as an object by its keys or as an array by position.
struct Found {
  nlohmann::json name;
  nlohmann::json args;
};

std::optional<Found> find_command(const nlohmann::json& message) {
  const auto field = [](const nlohmann::json& record, const char* key,
                        std::size_t index) -> std::optional<nlohmann::json> {
    if (record.is_array() && index < record.size()) {
      return record[index];
    }
    if (record.is_object() && record.contains(key)) {
      return record[key];
    }
    return std::nullopt;
  };
  const auto inner = field(message, "command", 0);
  if (!inner) {
    return std::nullopt;
  }
  auto name = field(*inner, "callback_name", 0);
  auto args = field(*inner, "callback_args", 1);
  if (!name || !args) {
    return std::nullopt;
  }
  return Found{std::move(*name), std::move(*args)};
}

const std::string kLinePrefix = "ERROR:kiv_backend: ";
constexpr std::size_t kMaxRefusalLine = 2048;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto registered = callbacks();
  std::vector<std::string> lines;
  platform::log::set_sink([&lines](std::string_view line) { lines.emplace_back(line); });

  const auto store = kiv_backend::make_shared_store(CallRecord{});
  const platform::ws::Message message{platform::ws::MessageKind::Binary, fuzz::as_text(data, size)};
  // Nothing else holds the store's lock here, so the sender's queue is never
  // needed to make room while the lock is awaited.
  const platform::ws::Sender sender(nullptr, kConnection);
  const auto handled = kiv_backend::handle_message(registered, store, sender, message);
  platform::log::set_sink({});
  fuzz::require(handled.has_value(), "a message never fails the connection");

  auto locked = store->lock();
  fuzz::require(locked.has_value(), "the store's lock is released unpoisoned");
  const CallRecord& record = (*locked)->value;
  fuzz::require(record.calls <= 1, "a message calls at most one callback");

  const auto command = kiv_backend::parse_command_message(message.payload);
  if (!command) {
    fuzz::require(record.calls == 0, "an unreadable message calls nothing");
    // The reader's diagnostic whole: a value of the browser's that it quotes
    // is already cut to its bound, and nothing after it is lost.
    const std::string expected =
        platform::log::format_line(platform::log::Level::Error, "kiv_backend",
                                   "failed to parse command message: " + command.error().display());
    fuzz::require(lines.size() == 1 && lines[0] == expected &&
                      lines[0].find('\n') == lines[0].size() - 1,
                  "an unreadable message is logged once, on one line, with its diagnostic",
                  lines.empty() ? std::string() : lines[0]);
    // At most 256 bytes of a quoted value, each written in at most six.
    fuzz::require(lines[0].size() <= kMaxRefusalLine,
                  "an unreadable message's line is bounded whatever it holds", lines[0]);
    return 0;
  }

  const std::string& name = command->command.callback_name;
  const bool known = registered.contains(name);
  fuzz::require(record.calls == (known ? 1u : 0u), "a known name calls its callback once");
  if (!known) {
    // The name as received, cut to its bound; the facility escapes what would
    // break the line, so the one line ends at its only line feed.
    const std::string expected = platform::log::format_line(
        platform::log::Level::Error, "kiv_backend", "no callback named " + platform::clipped(name));
    fuzz::require(lines.size() == 1 && lines[0] == expected &&
                      lines[0].find('\n') == lines[0].size() - 1,
                  "an unknown name is logged once, on one line, cut to its bound", name);
  } else if (name == "fail") {
    fuzz::require(lines.size() == 1 && lines[0] == kLinePrefix + "callback failed\n",
                  "a failing callback is logged once");
  } else {
    fuzz::require(lines.empty(), "a command carried out logs nothing");
  }
  if (known) {
    fuzz::require(record.args == command->command.callback_args,
                  "the callback gets the command's arguments");
    fuzz::require(record.connection == kConnection, "the callback gets the sender's id");
  }

  const auto generic = platform::json::parse_value(message.payload);
  if (!generic) {
    // A skipped member's number is checked only for its syntax, so it may lie
    // beyond what a float holds; the generic reader refuses that.
    fuzz::require(generic.error().message() == "number out of range",
                  "a readable command is valid JSON", generic.error().display());
    return 0;
  }
  const auto found = find_command(*generic);
  fuzz::require(found.has_value(), "the generic reader finds the command's fields");
  fuzz::require(found->name == name, "the name is the one the generic reader finds", name);
  fuzz::require(found->args == command->command.callback_args,
                "the arguments are the ones the generic reader finds", found->args.dump());
  return 0;
}
