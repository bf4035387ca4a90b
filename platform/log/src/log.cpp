#include "platform/log/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <re2/re2.h>

#include "platform/text/debug_text.hpp"
#include "platform/text/utf8.hpp"

namespace platform::log {
namespace {

constexpr int kMaxLevel = static_cast<int>(Level::Trace);

// A level name, any case; "off" is 0.
std::optional<int> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, int> names[] = {
      {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5},
  };
  for (const auto& [name, value] : names) {
    if (lower == name) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

std::string_view level_name(Level level) {
  switch (level) {
  case Level::Error:
    return "ERROR";
  case Level::Warn:
    return "WARN";
  case Level::Info:
    return "INFO";
  case Level::Debug:
    return "DEBUG";
  case Level::Trace:
    return "TRACE";
  }
  return "TRACE";
}

// Serialises the lines and guards the sink.
std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& installed_sink() {
  static Sink sink;
  return sink;
}

Filter& installed() {
  static Filter filter = parse_filter("").filter;
  return filter;
}

// The characters that could break the line, drive a terminal or make a viewer
// show the line other than it is: the C0 controls, DEL, the C1 controls
// (U+0080 to U+009F), the line and paragraph separators (U+2028, U+2029), the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069), which can show a line's text reversed, the direction marks
// (U+200E, U+200F, U+061C), which move the text around them, and the
// characters that show as nothing (U+200B to U+200D, U+FEFF), which make one
// name look like another. The debug quoting escapes all of these and more
// (other spaces, private and unassigned characters), so a quoted value comes
// through unchanged while the rest of a message keeps such characters as
// they are.
bool must_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Appends `message` with those characters escaped, so that the line stays
// one line, carries no terminal commands and reads in its own order: \n, \r
// and \t by name, the others as \u{hex}. Everything else, backslashes and
// bytes that are no UTF-8 included, stays as it is.
void append_escaped(std::string& line, std::string_view message) {
  for (std::size_t i = 0; i < message.size();) {
    std::size_t next = i;
    const auto cp = decode_utf8(message, next);
    if (!cp) {
      line += message[i++];
      continue;
    }
    switch (*cp) {
    case U'\n':
      line += "\\n";
      break;
    case U'\r':
      line += "\\r";
      break;
    case U'\t':
      line += "\\t";
      break;
    default:
      if (must_escape(*cp)) {
        append_code_point_escape(line, *cp);
      } else {
        line.append(message, i, next - i);
      }
    }
    i = next;
  }
}

} // namespace

Filter::Filter(std::vector<Directive> directives, std::shared_ptr<const re2::RE2> pattern)
    : directives_(std::move(directives)), pattern_(std::move(pattern)) {
  if (directives_.empty()) {
    directives_.push_back({std::nullopt, static_cast<int>(Level::Error)});
  }
  // Shortest target first, keeping the written order among equals (a later
  // directive for the same target wins, as it is met first from the back).
  // (std::stable_sort would do, but libstdc++ 12 builds it on a helper that
  // clang in C++23 mode reports as deprecated.)
  std::vector<std::pair<std::size_t, std::size_t>> order; // (target length, position)
  for (std::size_t i = 0; i < directives_.size(); ++i) {
    order.emplace_back(directives_[i].target.value_or("").size(), i);
  }
  std::sort(order.begin(), order.end());
  std::vector<Directive> sorted;
  for (const auto& [length, position] : order) {
    sorted.push_back(std::move(directives_[position]));
  }
  directives_ = std::move(sorted);
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!it->target || target.starts_with(*it->target)) {
      return static_cast<int>(level) <= it->max_level;
    }
  }
  return false;
}

bool Filter::matches(std::string_view message) const {
  return !pattern_ || re2::RE2::PartialMatch(message, *pattern_);
}

ParsedFilter parse_filter(std::string_view filter_text) {
  std::vector<std::string> warnings;
  std::vector<Directive> directives;
  std::shared_ptr<const re2::RE2> pattern;

  const auto pieces = split(filter_text, '/');
  if (pieces.size() > 2) {
    warnings.push_back("warning: invalid logging spec '" + std::string(filter_text) +
                       "', ignoring it (too many '/'s)");
    return {Filter({}, nullptr), std::move(warnings)};
  }

  if (!pieces[0].empty()) {
    for (const auto directive : split(pieces[0], ',')) {
      if (directive.empty()) {
        continue;
      }
      const auto sides = split(directive, '=');
      if (sides.size() == 1) {
        if (const auto level = parse_level(sides[0])) {
          directives.push_back({std::nullopt, *level});
        } else {
          directives.push_back({std::string(sides[0]), kMaxLevel});
        }
      } else if (sides.size() == 2) {
        if (sides[1].empty()) {
          directives.push_back({std::string(sides[0]), kMaxLevel});
        } else if (const auto level = parse_level(sides[1])) {
          directives.push_back({std::string(sides[0]), *level});
        } else {
          warnings.push_back("warning: invalid logging spec '" + std::string(sides[1]) +
                             "', ignoring it");
        }
      } else {
        warnings.push_back("warning: invalid logging spec '" + std::string(directive) +
                           "', ignoring it");
      }
    }
  }

  if (pieces.size() == 2) {
    re2::RE2::Options options;
    options.set_log_errors(false); // the warning below is the one report
    auto compiled = std::make_shared<const re2::RE2>(pieces[1], options);
    if (compiled->ok()) {
      pattern = std::move(compiled);
    } else {
      warnings.push_back("warning: invalid regex filter - " + compiled->error());
    }
  }
  return {Filter(std::move(directives), std::move(pattern)), std::move(warnings)};
}

void init_from_env() {
  const char* value = std::getenv("VEMO_LOG");
  ParsedFilter parsed = parse_filter(value != nullptr ? value : "");
  for (const auto& warning : parsed.warnings) {
    std::fputs((warning + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
  installed() = std::move(parsed.filter);
}

bool enabled(Level level, std::string_view target) {
  return installed().enabled(level, target);
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  std::string line;
  line.reserve(level_name(level).size() + target.size() + message.size() + 4);
  line += level_name(level);
  line += ':';
  line += target;
  line += ": ";
  append_escaped(line, message);
  line += '\n';
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  const Filter& filter = installed();
  if (!filter.enabled(level, target) || !filter.matches(message)) {
    return;
  }
  const std::string line = format_line(level, target, message);
  const std::lock_guard lock(output_mutex());
  if (const Sink& sink = installed_sink()) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void set_sink(Sink sink) {
  const std::lock_guard lock(output_mutex());
  installed_sink() = std::move(sink);
}

} // namespace platform::log
