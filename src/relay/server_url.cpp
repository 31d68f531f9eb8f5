#include "relay/server_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>

#include "core/text.h"
#include "relay/relay_manager.h"

namespace qav {

namespace {

constexpr std::string_view kBadLength = "服务器地址长度不合法";
constexpr std::string_view kHasSpace = "服务器地址不能包含空格";
constexpr std::string_view kInvalid = "无效服务器地址";
constexpr std::string_view kBadShape = "请使用 http(s)://主机:端口，不含路径、参数及登录凭据";

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Boost.URL takes "http://host:abc" as an empty port and a rootless path;
// such input is not an address.
Result<boost::urls::url> parseAddress(std::string_view address) {
  auto parsed = boost::urls::parse_uri_reference(address);
  if (!parsed) return fail(std::string(kInvalid));
  boost::urls::url u = *parsed;
  if (u.has_authority()) {
    const auto path = u.encoded_path();
    if (!path.empty() && path.front() != '/') return fail(std::string(kInvalid));
    if (!allDigits(u.port())) return fail(std::string(kInvalid));
  }
  u.normalize_scheme();
  return u;
}

}  // namespace

Result<std::string> validateServerURL(std::string_view address) {
  if (address.size() < 10 || address.size() > 300) return fail(std::string(kBadLength));
  if (trimSpace(address) != address) return fail(std::string(kHasSpace));
  auto parsed = parseAddress(address);
  if (!parsed) return parsed.error();
  const boost::urls::url& u = *parsed;
  const bool shapeOk = (u.scheme() == "http" || u.scheme() == "https") && u.has_authority() &&
                       !u.host_address().empty() && !u.has_userinfo() && !u.has_query() &&
                       !u.has_fragment() && (u.path().empty() || u.path() == "/");
  if (!shapeOk) return fail(std::string(kBadShape));
  std::string out(u.buffer());
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string formEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result<RelayTarget> relayTarget(std::string_view serverUrl, std::string_view deviceId) {
  auto parsed = parseAddress(serverUrl);
  if (!parsed) return parsed.error();
  const boost::urls::url& u = *parsed;
  if (!u.has_authority() || u.host_address().empty()) return fail(std::string(kInvalid));
  RelayTarget t;
  t.tls = u.scheme() == "https";
  t.host = u.host_address();
  t.hostHeader = u.encoded_host();
  if (!u.port().empty()) {
    t.port = u.port();
    t.hostHeader += ':';
    t.hostHeader += t.port;
  } else {
    t.port = t.tls ? "443" : "80";
  }
  t.target = "/relay?deviceId=" + formEncode(deviceId);
  return t;
}

}  // namespace qav
