#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

#include "gateway/same_origin.h"

namespace qav::gateway {
namespace {

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool sameOriginMutation(const OriginHeaders& h) {
  if (h.requestedWith != "fnos-control-ui") return false;
  if (h.secFetchSite == "cross-site") return false;
  if (h.origin.empty()) return true;

  auto parsed = boost::urls::parse_uri(h.origin);
  if (!parsed) return false;
  const auto& u = *parsed;
  // Boost.URL takes "http://host:abc" as an empty port plus a rootless path;
  // such an origin is malformed.
  if (u.has_authority()) {
    auto path = u.encoded_path();
    if (!path.empty() && path.front() != '/') return false;
    if (!allDigits(u.port())) return false;
  }
  if (!equalFoldAscii(u.scheme(), "http") && !equalFoldAscii(u.scheme(), "https")) return false;
  return equalFoldAscii(u.encoded_host_and_port(), h.host);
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
