#include "relay/server_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cstdint>

#include "relay/relay_manager.h"

namespace qav {

namespace {

constexpr std::string_view kBadLength = "服务器地址长度不合法";
constexpr std::string_view kHasSpace = "服务器地址不能包含空格";
constexpr std::string_view kInvalid = "无效服务器地址";
constexpr std::string_view kBadShape = "请使用 http(s)://主机:端口，不含路径、参数及登录凭据";

bool isUnicodeSpace(std::uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point of a (valid) UTF-8 sequence; 0xFFFFFFFF for anything else.
std::uint32_t decodeRune(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  const auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && cont(1))
    return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && cont(1) && cont(2))
    return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  return 0xFFFFFFFF;  // four-byte sequences hold no white space
}

bool startsWithSpace(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (isUnicodeSpace(decodeRune(s.substr(0, n)))) return true;
  return false;
}

bool endsWithSpace(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (isUnicodeSpace(decodeRune(s.substr(s.size() - n)))) return true;
  return false;
}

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
  if (startsWithSpace(address) || endsWithSpace(address)) return fail(std::string(kHasSpace));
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
