/*
 * Runs a table of request headers through sameOriginMutation. OriginHeaders is filled positionally
 * with a UI marker, a site value such as "cross-site", an origin and a host. The rows show which
 * requests pass: the marker must match exactly, and a cross-site value refuses even when the
 * origin matches. When an origin is present, its host and port must equal the host header,
 * ignoring case and user information. Null origins, other schemes and unparsable origins are
 * refused.
 */
#include <gtest/gtest.h>

#include "gateway/same_origin.h"

namespace qav::gateway {
namespace {

struct Row {
  const char* name;
  OriginHeaders headers;
  bool expected;
};

// Compared exactly, as the capitals row expects false.
constexpr std::string_view kUI = "fnos-control-ui";

TEST(SameOriginMutation, Table) {
  const Row rows[] = {
      {"UI header alone", {kUI, "", "", "nas.local:5666"}, true},
      {"no UI header", {"", "", "", "nas.local:5666"}, false},
      {"UI header in capitals", {"FNOS-CONTROL-UI", "", "", ""}, false},
      {"origin equal to host", {kUI, "same-origin", "http://nas.local:5666", "nas.local:5666"}, true},
      {"host differs only in case", {kUI, "", "HTTPS://NAS.Local:5666", "nas.local:5666"}, true},
      {"origin lacks the host's port", {kUI, "", "http://nas.local", "nas.local:5666"}, false},
      {"origin has a port the host lacks", {kUI, "", "http://nas.local:80", "nas.local"}, false},
      {"cross-site with matching origin",
       {kUI, "cross-site", "http://nas.local:5666", "nas.local:5666"},
       false},
      {"same-site passes on", {kUI, "same-site", "http://nas.local", "nas.local"}, true},
      {"null origin", {kUI, "", "null", "nas.local"}, false},
      {"other scheme", {kUI, "", "ftp://nas.local", "nas.local"}, false},
      {"user information is not part of the host",
       {kUI, "", "http://user:pw@nas.local:5666", "nas.local:5666"},
       true},
      {"other host", {kUI, "", "http://evil.example", "nas.local"}, false},
      {"unparsable origin", {kUI, "", "http://nas local", "nas local"}, false},
      {"port that is not a number", {kUI, "", "http://nas.local:abc", "nas.local:"}, false},
      {"IPv6 host with port", {kUI, "", "http://[::1]:8080", "[::1]:8080"}, true},
  };
  for (const auto& r : rows) {
    // The row name is streamed, so a failure identifies its row.
    EXPECT_EQ(sameOriginMutation(r.headers), r.expected) << r.name;
  }
}

}  // namespace
}  // namespace qav::gateway
