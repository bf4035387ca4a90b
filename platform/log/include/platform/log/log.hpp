#pragma once
// The logging facility: lines `LEVEL:target: message` on standard error,
// selected by the filter in VEMO_LOG (read once, at start). Every message is
// written as one line, the characters that could break it or disguise it escaped.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace platform::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// One directive: an optional target prefix and the most verbose level it lets
// through (0 turns the target off).
struct Directive {
  std::optional<std::string> target;
  int max_level;
};

class Filter {
public:
  Filter() = default;
  // `pattern` may be null: every message matches.
  Filter(std::vector<Directive> directives, std::shared_ptr<const re2::RE2> pattern);

  bool enabled(Level level, std::string_view target) const;
  bool matches(std::string_view message) const;

private:
  std::vector<Directive> directives_; // shortest target first; the longest match decides
  // RE2 matches in time linear in the message and without recursion, so a long
  // message cannot exhaust the stack; shared, as matching does not change it.
  std::shared_ptr<const re2::RE2> pattern_;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> warnings; // each printed on standard output
};

// Reads a filter value: comma-separated `target=level`, `level` or `target`
// directives, optionally followed by one `/pattern`.
ParsedFilter parse_filter(std::string_view filter_text);

// Installs the filter from VEMO_LOG (absent: errors only) and prints its warnings.
void init_from_env();

bool enabled(Level level, std::string_view target);

// The line as written, with its final line feed: the message's control
// characters (C0, DEL and C1), line and paragraph separators, bidirectional
// controls and marks, and the zero-width characters escaped as \n, \r, \t or
// \u{hex}, so that a value quoted in it can neither break the line, nor drive
// a terminal, nor make the line show reversed or hide a character.
std::string format_line(Level level, std::string_view target, std::string_view message);

// Writes the line when the installed filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

// Test hook: while a sink is set, the lines that pass the filter go to it
// instead of standard error (one call per line, never two at once). An empty
// function restores standard error.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);

inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}
inline void trace(std::string_view target, std::string_view message) {
  write(Level::Trace, target, message);
}

} // namespace platform::log
