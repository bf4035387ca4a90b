// Request targets read as URL paths and routed, on arbitrary bytes. Beside the
// sanitizers it checks that a read path holds no dot segment (in any
// spelling), no separator and no byte a path may not hold; that writing the
// path back as a target reads back the same; and that the route
// chosen is the longest one whose segments lead the path.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/http/routing.hpp"

namespace {

using platform::http::RequestTarget;

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool is_dot_segment(std::string_view segment) {
  static constexpr std::array<std::string_view, 6> spellings{".",    "%2e",  "..",
                                                             ".%2e", "%2e.", "%2e%2e"};
  return std::ranges::find(spellings, lowered(segment)) != spellings.end();
}

// Separators, controls, blanks, non-ASCII and the characters a path holds only
// percent-encoded.
bool is_raw_in_path(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7f || std::string_view("/\\?#\"<>`{}").contains(c);
}

// The path alone: the query is kept as it came and is not read again.
std::string joined(const RequestTarget& target) {
  std::string out;
  for (const auto& segment : target.segments) {
    out += '/';
    out += segment;
  }
  return out;
}

// The program's routes and two more that nest, to make prefixes compete.
constexpr std::array<std::string_view, 5> kRoutes{"/", "/js/webgui-cfg.js", "/js", "/a/b/c", "/a"};

std::vector<std::string> route_segments(std::string_view route) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start < route.size()) {
    const std::size_t end = std::min(route.find('/', start), route.size());
    segments.emplace_back(route.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

bool leads(std::span<const std::string> prefix, std::span<const std::string> path) {
  return prefix.size() <= path.size() && std::ranges::equal(prefix, path.first(prefix.size()));
}

void check_routing(const RequestTarget& target) {
  static const platform::http::RouteTable table = [] {
    platform::http::RouteTable routes;
    for (const auto route : kRoutes) {
      routes.add(route);
    }
    return routes;
  }();
  std::span<const std::string> path = target.segments;
  if (path.back().empty()) {
    path = path.first(path.size() - 1);
  }
  const auto match = table.match(target.segments);
  fuzz::require(match.has_value(), "the root route matches every path");
  fuzz::require(match->route < kRoutes.size(), "a known route is chosen");
  const auto chosen = route_segments(kRoutes[match->route]);
  fuzz::require(match->depth == chosen.size(), "the depth is the route's segment count");
  fuzz::require(leads(chosen, path), "the chosen route leads the path", joined(target));
  for (const auto route : kRoutes) {
    const auto segments = route_segments(route);
    fuzz::require(!leads(segments, path) || segments.size() <= chosen.size(),
                  "no longer route leads the path", joined(target));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::as_text(data, size);
  const auto target = platform::http::parse_target(raw);
  if (!target) {
    fuzz::require(!raw.starts_with('/') && !raw.starts_with('\\'),
                  "a target starting with a slash is a path");
    return 0;
  }
  fuzz::require(!target->segments.empty(), "a path has at least one segment");
  for (const auto& segment : target->segments) {
    fuzz::require(!is_dot_segment(segment), "no dot segment is left", segment);
    fuzz::require(std::ranges::none_of(segment, is_raw_in_path), "a segment is encoded", segment);
  }
  if (target->query) {
    fuzz::require(target->query->find_first_of("#\t\n\r") == std::string::npos,
                  "the query holds no fragment, tab or line break", *target->query);
  }

  const std::string written = joined(*target);
  const auto reread = platform::http::parse_target(written);
  fuzz::require(reread.has_value(), "a written path reads back", written);
  fuzz::require(reread->segments == target->segments, "a written path reads back the same",
                written);

  check_routing(*target);
  return 0;
}
