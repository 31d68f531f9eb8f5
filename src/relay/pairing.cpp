// Pairing: trade a pairing code for the device identity, under mu throughout.
#include <memory>
#include <mutex>

#include "core/config.h"
#include "core/curl_request.h"
#include "core/text.h"
#include "relay/messages.h"
#include "relay/state.h"
#include "tools/server.h"

namespace qav {

namespace {

// The reply body is cut to this many bytes before it is parsed; the expected answer holds only an
// id and a token.
constexpr std::size_t kReplyLimit = 4096;
// This is the ceiling for the whole transfer, and post lowers it further when the caller's
// deadline is nearer.
constexpr long kClientLimitMs = 12000;

// Only these two members are taken from the server's answer.
struct PairReply {
  std::string deviceId;
  std::string deviceToken;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("deviceId", &PairReply::deviceId),
                      json::field("deviceToken", &PairReply::deviceToken));
};

// POST with libcurl: proxies from the environment, redirects (at most 10),
// 12 s and the caller's deadline, whichever comes first. The answer's body
// is cut after kReplyLimit bytes.
Result<CurlExchange> post(const std::string& url, const std::string& body,
                          std::chrono::steady_clock::time_point deadline) {
  CurlHandle h;
  if (!h) return fail("无法连接服务器：curl initialisation failed", ErrorCode::unavailable);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The time left is clamped to 1..12000 ms. With 30 s left the limit is 12000, with 500 ms left
  // it is 500, and with the deadline already past it is 1, so the transfer ends at once rather
  // than getting 0, which libcurl takes as no limit.
  const long limitMs = std::max<long>(1, std::min<long>(kClientLimitMs, left.count()));
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl reads the body from the caller's string without copying it, so the string must live
  // until curlPerform returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "qav-fnos-agent/0.3.0");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Both the first request and any redirect are limited to HTTP and HTTPS.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limitMs);
  // No signals are used for timeouts, as libcurl requires when it runs in a multithreaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl ignores the upper-case HTTP_PROXY on purpose; the agent honours it.
  const std::string upperProxy = env("HTTP_PROXY");
  // The upper-case proxy applies only to http addresses and only when the lower-case variable is
  // unset, so the lower-case one keeps priority.
  if (url.starts_with("http://") && env("http_proxy").empty() && !upperProxy.empty())
    curl_easy_setopt(c, CURLOPT_PROXY, upperProxy.c_str());

  CurlExchange ex = curlPerform(h, kReplyLimit);
  if (ex.failed()) return fail("无法连接服务器：" + ex.error, ErrorCode::unavailable);
  return ex;
}

}  // namespace

// mu is held for writing across the HTTP exchange and the save, so snapshots and a second pairing
// wait, until the deadline at worst.
Status RelayManager::pair(std::chrono::steady_clock::time_point deadline, std::string_view code) {
  // The length is checked on the untrimmed code, so surrounding spaces count toward the 4..60
  // bytes.
  if (code.size() < 4 || code.size() > 60) return fail("配对码不合法", ErrorCode::invalid);
  State& st = *state_;
  std::unique_lock lock(st.mu);
  if (!st.cfg.deviceId.empty()) return fail("设备已配对，不允许覆盖现有设备身份", ErrorCode::conflict);
  auto host = machineHostName();
  if (!host) return host.error();
  const std::string body = json::encode(json::Object{{"agentVersion", kVersion},
                                                     {"code", trimSpace(code)},
                                                     {"hostname", *host},
                                                     {"name", *host},
                                                     {"os", "linux"}});
  auto exchange = post(st.cfg.serverUrl + "/device/pair", body, deadline);
  if (!exchange) return exchange.error();
  // Only 201 counts as success; any other status, 200 included, is refused with its number in the
  // message.
  if (exchange->status != 201) {
    return fail("配对失败：HTTP " + std::to_string(exchange->status), ErrorCode::denied);
  }
  PairReply reply;
  json::Stream stream(exchange->body);
  if (Status s = stream.next(reply); !s) return s;
  // A token shorter than 32 bytes is treated as an incomplete reply.
  if (reply.deviceId.empty() || reply.deviceToken.size() < 32) {
    return fail("服务器配对响应不完整", ErrorCode::unavailable);
  }
  RelayConfig next{st.cfg.serverUrl, std::move(reply.deviceId), std::move(reply.deviceToken)};
  // The identity is saved first and installed in memory only if the write succeeds, so a failed
  // save leaves the device unpaired both on disk and in memory.
  if (Status s = saveConfig(st.path, next); !s) return s;
  st.cfg = std::move(next);
  // This wakes the relay task, which then connects with the new identity without waiting for its
  // retry timer.
  st.changed.raise();
  return Ok{};
}

}  // namespace qav
