/*
 * Splits a raw request target into normalized path segments and a query, then finds the registered
 * route that prefixes it. parse_target cleans the input and accepts origin form or an http/https
 * absolute form. parse_path percent-encodes unsafe bytes, treats backslash as slash and resolves
 * dot segments. RouteTable stores each route as its non-empty segments; match returns the deepest
 * route prefix, and the caller strips that depth off.
 */
#include "platform/http/routing.hpp"

#include <algorithm>

namespace platform::http {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

// Percent-encoded dot forms count too, in either case, so "%2E%2e" is a ".." like the plain one.
bool is_double_dot(std::string_view segment) {
  for (const std::string_view form : {"..", ".%2e", "%2e.", "%2e%2e"}) {
    if (equals_ignoring_case(segment, form)) {
      return true;
    }
  }
  return false;
}

// Bytes a URL path holds only percent-encoded: controls, space, " # < > ? ` { },
// DEL and every byte of a non-ASCII character.
bool needs_encoding(unsigned char c) {
  switch (c) {
  case ' ':
  case '"':
  case '#':
  case '<':
  case '>':
  case '?':
  case '`':
  case '{':
  case '}':
    return true;
  default:
    return c < 0x20 || c > 0x7e;
  }
}

// A '%' is kept as it is, so escapes already in the target pass through unchanged; a byte needing
// encoding becomes '%' and two upper-case hex digits, e.g. space (0x20) gives "%20".
void append_encoded(std::string& out, unsigned char c) {
  if (!needs_encoding(c)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

// What a URL parser reads at all: tabs and line breaks removed, leading and
// trailing controls and spaces dropped.
std::string cleaned(std::string_view input) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) {
    input.remove_prefix(1);
  }
  while (!input.empty() && is_c0_or_space(input.back())) {
    input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// Where the path of an http or https absolute-form target starts: after the
// scheme, the slashes and the authority. Nothing for any other scheme or for a
// missing authority.
std::optional<std::size_t> path_start_after_authority(std::string_view input) {
  const std::size_t colon = input.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view scheme = input.substr(0, colon);
  if (!equals_ignoring_case(scheme, "http") && !equals_ignoring_case(scheme, "https")) {
    return std::nullopt;
  }
  std::size_t i = colon + 1;
  while (i < input.size() && (input[i] == '/' || input[i] == '\\')) {
    ++i;
  }
  const std::size_t authority_end = std::min(input.find_first_of("/\\?#", i), input.size());
  if (authority_end == i) {
    return std::nullopt;
  }
  return authority_end;
}

bool ends_segment(char c) {
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

RequestTarget parse_path(std::string_view input) {
  RequestTarget target;
  std::size_t i = 0;
  // Only one leading slash is skipped; a second makes an empty first segment, so "//a" gives ["",
  // "a"].
  if (!input.empty() && (input[0] == '/' || input[0] == '\\')) {
    ++i;
  }
  std::string buffer;
  for (;; ++i) {
    const bool end = i == input.size();
    if (!end && !ends_segment(input[i])) {
      append_encoded(buffer, static_cast<unsigned char>(input[i]));
      continue;
    }
    const bool slash = !end && (input[i] == '/' || input[i] == '\\');
    // ".." drops the segment before it, none at the root; at the path's end it leaves an empty
    // last segment like a trailing slash: "/a/b/.." gives ["a", ""], "/a/../b" gives ["b"].
    if (is_double_dot(buffer)) {
      if (!target.segments.empty()) {
        target.segments.pop_back();
      }
      if (!slash) {
        target.segments.emplace_back();
      }
    } else if (is_single_dot(buffer)) {
      if (!slash) {
        target.segments.emplace_back();
      }
    } else {
      target.segments.push_back(std::move(buffer));
    }
    buffer.clear();
    if (end || input[i] == '#') {
      break;
    }
    // The query is kept raw, neither encoded nor split, up to any fragment; a fragment is always
    // dropped.
    if (input[i] == '?') {
      const std::string_view rest = input.substr(i + 1);
      target.query = std::string(rest.substr(0, rest.find('#')));
      break;
    }
  }
  return target;
}

} // namespace

std::optional<RequestTarget> parse_target(std::string_view raw) {
  const std::string input = cleaned(raw);
  if (!input.empty() && (input[0] == '/' || input[0] == '\\')) {
    return parse_path(input);
  }
  // Any other form, such as "*" or a bare host and port, yields nothing, which the caller answers
  // with 400.
  const auto start = path_start_after_authority(input);
  if (!start) {
    return std::nullopt;
  }
  return parse_path(std::string_view(input).substr(*start));
}

// Empty pieces are skipped, so "/a//b/" and "a/b" both store ["a", "b"], and "" or "/" stores
// none: a route every target matches at depth 0.
std::size_t RouteTable::add(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      segments.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  routes_.push_back(std::move(segments));
  return routes_.size() - 1;
}

std::optional<RouteTable::Match> RouteTable::match(std::span<const std::string> segments) const {
  // One trailing empty segment, left by a trailing slash, is ignored, so "/api/" matches like
  // "/api".
  if (!segments.empty() && segments.back().empty()) {
    segments = segments.first(segments.size() - 1);
  }
  std::optional<Match> best;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const auto& route = routes_[i];
    // Only a strictly deeper route replaces the best, so among equal routes the first added wins.
    // With routes "/" and "/api", "/api/x" matches the second at depth 1.
    if (route.size() <= segments.size() &&
        std::ranges::equal(route, segments.first(route.size())) &&
        (!best || route.size() > best->depth)) {
      best = Match{i, route.size()};
    }
  }
  return best;
}

} // namespace platform::http
