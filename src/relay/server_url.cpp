/*
 * Checks relay server addresses and turns a stored one into the WebSocket connection target. Both
 * functions parse through parseAddress, which lower-cases the scheme. validateServerURL then
 * accepts only a bare http or https origin and drops trailing slashes, while relayTarget maps
 * https to TLS, fills in the default port and builds the request path with the device id.
 */
#include "relay/server_url.h"

#include <boost/url/url.hpp>

#include "core/text.h"
#include "core/url.h"
#include "relay/relay_manager.h"

namespace qav {

namespace {

constexpr std::string_view kBadLength = "服务器地址长度不合法";
constexpr std::string_view kHasSpace = "服务器地址不能包含空格";
constexpr std::string_view kInvalid = "无效服务器地址";
constexpr std::string_view kBadShape = "请使用 http(s)://主机:端口，不含路径、参数及登录凭据";

Result<boost::urls::url> parseAddress(std::string_view address) {
  auto parsed = parseUrlReference(address);
  if (!parsed) return fail(std::string(kInvalid), ErrorCode::invalid);
  boost::urls::url u = *parsed;
  u.normalize_scheme();
  return u;
}

}  // namespace

Result<std::string> validateServerURL(std::string_view address) {
  if (address.size() < 10 || address.size() > 300) {
    return fail(std::string(kBadLength), ErrorCode::invalid);
  }
  // Surrounding whitespace is refused rather than trimmed.
  if (trimSpace(address) != address) return fail(std::string(kHasSpace), ErrorCode::invalid);
  auto parsed = parseAddress(address);
  if (!parsed) return parsed.error();
  const boost::urls::url& u = *parsed;
  const bool shapeOk = (u.scheme() == "http" || u.scheme() == "https") && u.has_authority() &&
                       !u.host_address().empty() && !u.has_userinfo() && !u.has_query() &&
                       !u.has_fragment() && (u.path().empty() || u.path() == "/");
  if (!shapeOk) return fail(std::string(kBadShape), ErrorCode::invalid);
  std::string out(u.buffer());
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<RelayTarget> relayTarget(std::string_view serverUrl, std::string_view deviceId) {
  auto parsed = parseAddress(serverUrl);
  if (!parsed) return parsed.error();
  const boost::urls::url& u = *parsed;
  if (!u.has_authority() || u.host_address().empty()) {
    return fail(std::string(kInvalid), ErrorCode::invalid);
  }
  RelayTarget t;
  t.tls = u.scheme() == "https";
  t.host = u.host_address();
  // The header keeps the host as encoded, IPv6 brackets included, and adds a port only when the
  // address names one.
  t.hostHeader = u.encoded_host();
  if (!u.port().empty()) {
    t.port = u.port();
    t.hostHeader += ':';
    t.hostHeader += t.port;
  } else {
    t.port = t.tls ? "443" : "80";
  }
  // The device id is form-encoded into the query string.
  t.target = "/relay?deviceId=" + formEncode(deviceId);
  return t;
}

}  // namespace qav
