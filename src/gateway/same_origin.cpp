/*
 * Decides whether a state-changing request comes from the control UI on the same origin, using
 * four header values. The Request overload only gathers their first values, and the OriginHeaders
 * overload applies every rule.
 */
#include "gateway/same_origin.h"

#include <algorithm>
#include <cctype>

#include "core/url.h"

namespace qav::gateway {
namespace {

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

bool sameOriginMutation(const OriginHeaders& h) {
  if (h.requestedWith != "fnos-control-ui") return false;
  if (h.secFetchSite == "cross-site") return false;
  if (h.origin.empty()) return true;

  auto u = parseUrl(h.origin);
  if (!u) return false;
  if (!equalFoldAscii(u->scheme(), "http") && !equalFoldAscii(u->scheme(), "https")) return false;
  return equalFoldAscii(u->encoded_host_and_port(), h.host);
}

bool sameOriginMutation(const http::Request& req) {
  return sameOriginMutation(OriginHeaders{
      .requestedWith = req.header("X-QAV-Requested-With"),
      .secFetchSite = req.header("Sec-Fetch-Site"),
      .origin = req.header("Origin"),
      .host = req.header("Host"),
  });
}

}  // namespace qav::gateway
