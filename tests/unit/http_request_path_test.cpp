/*
 * Tests cleanPathRedirect, which returns a Location only when the request path differs from its
 * cleaned form, and cleanRequestPath itself: repeated slashes collapse, dot segments resolve and
 * cannot climb above the root, a missing leading slash is added, and a trailing slash survives.
 */
#include <gtest/gtest.h>

#include "http/request_path.h"

namespace qav::http {
namespace {

TEST(RequestPath, RedirectOnlyPathsNotInCleanForm) {
  struct Row {
    const char* path;
    const char* query;
    std::optional<std::string> location;
  };
  // Segments made only of dots, other than "." and "..", are ordinary names and need no redirect;
  // a redirect carries the query after "?" unchanged.
  const Row rows[] = {
      {"/", "", std::nullopt},
      {"/healthz", "x=1", std::nullopt},
      {"/a/b/", "", std::nullopt},
      {"/a.b/..c/...", "", std::nullopt},
      {"//healthz", "x=1&y", "/healthz?x=1&y"},
      {"/v1/./tools", "", "/v1/tools"},
      {"/v1/x/../execute", "", "/v1/execute"},
      {"/a//b/", "", "/a/b/"},
      {"/a/.", "", "/a"},
      {"/a/..", "", "/"},
      {"/..", "", "/"},
      {"/../../x", "q", "/x?q"},
      {"//", "", "/"},
      {"", "", "/"},
      {"healthz", "", "/healthz"},
      // The cleaned path is decoded: what a path may not carry is encoded
      // again, the query is kept as sent.
      {"//a b/\xC3\xA9?#%", "k=%20", "/a%20b/%C3%A9%3F%23%25?k=%20"},
      {"//keep-._~!$&'()*+,;=:@", "", "/keep-._~!$&'()*+,;=:@"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cleanPathRedirect(r.path, r.query), r.location) << r.path;
  }
}

TEST(RequestPath, CleanFormKeepsATrailingSlash) {
  struct Row {
    const char* path;
    const char* clean;
  };
  const Row rows[] = {
      {"", "/"},        {"/", "/"},      {"a", "/a"},           {"/a/", "/a/"}, {"/a//", "/a/"},
      {"/a/./", "/a/"}, {"/a/../", "/"}, {"/a/b/../c", "/a/c"}, {"///", "/"},
  };
  for (const Row& r : rows) EXPECT_EQ(cleanRequestPath(r.path), r.clean) << r.path;
}

}  // namespace
}  // namespace qav::http
