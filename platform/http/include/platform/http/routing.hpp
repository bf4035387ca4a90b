#pragma once
// From a request target to a handler: the target read as a URL path the way
// browsers read it (dot segments resolved, never above the root), and the
// route table that picks the longest matching path-segment prefix.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct RequestTarget {
  // Never empty: "/" is one empty segment, and a path ending in "/" keeps an
  // empty last segment. Segments stay percent-encoded as they arrived.
  std::vector<std::string> segments;
  // The text after "?", without the fragment; absent without a "?".
  std::optional<std::string> query;
};

// Reads an origin-form ("/a/b?q") or http/https absolute-form
// ("http://host/a/b?q") request target as a URL parser does for http URLs:
// "\" separates segments like "/"; "." and ".." (also written "%2e", in any
// case) are resolved, ".." at the root staying there; characters a URL path
// may not hold are percent-encoded; nothing is decoded; anything after "#" is
// dropped. Nothing for any other form ("*", "host:port", other schemes).
std::optional<RequestTarget> parse_target(std::string_view target);

// Routes given as paths ("/", "/js/webgui-cfg.js"), each a list of segments.
class RouteTable {
public:
  // Adds a route and returns its index (0, 1, ...). Empty pieces of the path
  // are ignored, so "/" is the route of no segments, which matches every path.
  std::size_t add(std::string_view path);

  struct Match {
    std::size_t route;
    std::size_t depth; // how many leading request segments the route took
  };

  // The route whose segments are the longest leading part of `segments`,
  // compared exactly; a last empty segment (a trailing "/") is ignored for
  // matching. Of routes with equal paths the first added wins.
  std::optional<Match> match(std::span<const std::string> segments) const;

private:
  std::vector<std::vector<std::string>> routes_;
};

} // namespace platform::http
