/*
 * Tests parse_target and RouteTable. parse_target splits a request target into path segments and
 * an optional query. RouteTable maps segments to the index of the added route with the longest
 * whole-segment prefix, and reports how many segments that prefix took.
 */
#include "platform/http/routing.hpp"

#include <gtest/gtest.h>

namespace {

using platform::http::parse_target;
using platform::http::RouteTable;
using Segments = std::vector<std::string>;

// A nullopt query means the target had no "?", while "" means a "?" with nothing after it, as
// "/a?" shows.
struct TargetCase {
  std::string target;
  Segments segments;
  std::optional<std::string> query;
};

// Googletest finds this by argument lookup and uses it to name each parameterized case by its
// target.
void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.target);
}

class ParseTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(ParseTarget, GivesTheSegmentsAndQueryAUrlParserGives) {
  const auto parsed = parse_target(GetParam().target);
  ASSERT_TRUE(parsed) << GetParam().target;
  EXPECT_EQ(parsed->segments, GetParam().segments) << GetParam().target;
  EXPECT_EQ(parsed->query, GetParam().query) << GetParam().target;
}

// "/" yields one empty segment, and a trailing slash adds an empty last segment. ".." above the
// root is dropped, so "/../../etc/passwd" gives etc, passwd.
INSTANTIATE_TEST_SUITE_P(
    Targets, ParseTarget,
    testing::Values(
        TargetCase{"/", {""}, std::nullopt},
        TargetCase{"/index.html", {"index.html"}, std::nullopt},
        TargetCase{"/index.html?v=2", {"index.html"}, "v=2"}, TargetCase{"/a?", {"a"}, ""},
        TargetCase{"/js/", {"js", ""}, std::nullopt}, TargetCase{"//a", {"", "a"}, std::nullopt},
        // Dot segments, plain and encoded in either case, resolved at the root at most.
        TargetCase{"/js/../index.html", {"index.html"}, std::nullopt},
        TargetCase{"/js/%2E%2e/index.html", {"index.html"}, std::nullopt},
        TargetCase{"/js/.%2E/x", {"x"}, std::nullopt},
        TargetCase{"/js/%2e./x", {"x"}, std::nullopt},
        TargetCase{"/a/./b", {"a", "b"}, std::nullopt},
        TargetCase{"/a/%2e/b", {"a", "b"}, std::nullopt},
        TargetCase{"/a/.", {"a", ""}, std::nullopt}, TargetCase{"/a/..", {""}, std::nullopt},
        TargetCase{"/a/../", {""}, std::nullopt}, TargetCase{"/..", {""}, std::nullopt},
        TargetCase{"/../../etc/passwd", {"etc", "passwd"}, std::nullopt},
        TargetCase{"/a/..?q", {""}, "q"},
        // Not dot segments: kept as they came, escapes undecoded.
        TargetCase{"/index%2Ehtml", {"index%2Ehtml"}, std::nullopt},
        TargetCase{"/..%2f", {"..%2f"}, std::nullopt}, TargetCase{"/...", {"..."}, std::nullopt},
        TargetCase{"/.a", {".a"}, std::nullopt},
        // A backslash separates like a slash.
        TargetCase{"/js\\..\\index.html", {"index.html"}, std::nullopt},
        // What a path may not hold is encoded; the fragment is dropped.
        TargetCase{"/a b{c}", {"a%20b%7Bc%7D"}, std::nullopt},
        TargetCase{"/\xc3\xa9", {"%C3%A9"}, std::nullopt},
        TargetCase{"/a#b?c", {"a"}, std::nullopt}, TargetCase{"/a?b#c", {"a"}, "b"},
        TargetCase{"/a\tb", {"ab"}, std::nullopt},
        // Absolute form: the authority is not part of the path.
        TargetCase{"http://host:3410/js/../x?q", {"x"}, "q"},
        TargetCase{"HTTPS://host", {""}, std::nullopt}, TargetCase{"http://host?q", {""}, "q"}));

TEST(ParseTarget, RefusesTargetsThatAreNotAPath) {
  for (const std::string_view target : {"", "*", "host:80", "ftp://host/x", "http://", "index"}) {
    EXPECT_FALSE(parse_target(target)) << target;
  }
}

// match is optional only to mirror what match() returns; every case below sets it, and the loop
// dereferences it.
struct RouteCase {
  Segments request;
  std::optional<RouteTable::Match> match;
};

// Match{route, depth} holds the index add() returned and the number of request segments the route
// took. For example, {"js","webgui-cfg.js","more"} takes route 1 at depth 2 and leaves "more".
// Segments compare whole and by case, so "webgui-cfg.jsx" and "JS" fall back to the root at depth
// 0. The trailing slash of "/a/b/" counts no segment.
TEST(RouteTable, TheLongestSegmentPrefixWins) {
  RouteTable table;
  ASSERT_EQ(table.add("/"), 0u);
  ASSERT_EQ(table.add("/js/webgui-cfg.js"), 1u);
  ASSERT_EQ(table.add("/a/b/"), 2u);
  ASSERT_EQ(table.add("/a"), 3u);
  const RouteCase cases[] = {
      {{""}, RouteTable::Match{0, 0}},
      {{"index.html"}, RouteTable::Match{0, 0}},
      {{"js", "webgui-cfg.js"}, RouteTable::Match{1, 2}},
      {{"js", "webgui-cfg.js", ""}, RouteTable::Match{1, 2}},
      {{"js", "webgui-cfg.js", "more"}, RouteTable::Match{1, 2}},
      {{"js", "webgui-cfg.jsx"}, RouteTable::Match{0, 0}},
      {{"js", ""}, RouteTable::Match{0, 0}},
      {{"", "js", "webgui-cfg.js"}, RouteTable::Match{0, 0}},
      {{"JS", "webgui-cfg.js"}, RouteTable::Match{0, 0}},
      // Added after the longer route, the shorter still loses to it.
      {{"a", "b", "c"}, RouteTable::Match{2, 2}},
      {{"a", "c"}, RouteTable::Match{3, 1}},
      {{"a", ""}, RouteTable::Match{3, 1}},
  };
  for (const auto& [request, expected] : cases) {
    const auto found = table.match(request);
    ASSERT_TRUE(found) << testing::PrintToString(request);
    EXPECT_EQ(found->route, expected->route) << testing::PrintToString(request);
    EXPECT_EQ(found->depth, expected->depth) << testing::PrintToString(request);
  }
}

// With no "/" route there is no fallback: the root request and "apix" get an empty result.
TEST(RouteTable, WithoutARootRouteSomePathsMatchNothing) {
  RouteTable table;
  table.add("/api");
  EXPECT_FALSE(table.match(Segments{""}));
  EXPECT_FALSE(table.match(Segments{"apix"}));
  ASSERT_TRUE(table.match(Segments{"api", "x"}));
}

} // namespace
