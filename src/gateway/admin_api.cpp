// The control UI's JSON admin API. Each endpoint only translates between
// HTTP and one operation of the tools or the relay store; the operations
// keep every rule. Calls that may wait (Docker, pairing, anything behind the
// relay lock) run on the slow pool, file reads on the files pool.
#include <boost/url/parse_query.hpp>

#include <array>
#include <chrono>
#include <functional>

#include "api/local_api.h"
#include "core/blocking.h"
#include "core/log.h"
#include "gateway/adopt.h"
#include "gateway/change_request.h"
#include "gateway/gateway.h"
#include "gateway/same_origin.h"
#include "http/envelope.h"
#include "relay/relay_manager.h"
#include "tools/file_args.h"
#include "tools/log_tail.h"

namespace qav::gateway {
namespace {

using Reply = boost::asio::awaitable<void>;

// The fields named in jsonFields are the only members readChange accepts. A body with any other
// member is refused with the endpoint's message.
struct PairRequest {
  std::string code;
  static constexpr auto jsonFields = std::make_tuple(json::field("code", &PairRequest::code));
};

// Both members go to the Docker tool as its arguments, because encodeRecord encodes the whole
// record.
struct DockerActionRequest {
  std::string containerId;
  std::string action;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("containerId", &DockerActionRequest::containerId),
                      json::field("action", &DockerActionRequest::action));
};

struct ServerURLRequest {
  std::string serverUrl;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("serverUrl", &ServerURLRequest::serverUrl));
};

struct DockerActionsSettingRequest {
  bool enabled = false;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("enabled", &DockerActionsSettingRequest::enabled));
};

// A per-request bundle of references, passed by value to each endpoint. Server, res and req must
// outlive the endpoint, and gatewayAPI ensures this by awaiting it.
struct Call {
  Server& server;
  http::Response& res;
  http::Request& req;

  void ok(json::Value data) { http::respond(res, 200, true, std::move(data), {}); }
  // A refusal carries no data; its status and message go into the same envelope as successes.
  void refuse(unsigned status, std::string_view message) {
    http::respond(res, status, false, nullptr, message);
  }
  RelayManager& relay() { return *server.relay; }
};

json::Value stringList(const std::vector<std::string>& items) {
  json::Array a;
  for (const auto& s : items) a.emplace_back(s);
  return a;
}

// One member of the relay store's configInfo object: each call is its own
// snapshot of the settings.
json::Value configMember(RelayManager& relay, std::string_view key) {
  json::Value info = relay.configInfo();
  const json::Value* v = info.is_object() ? info.as_object().if_contains(key) : nullptr;
  return v ? *v : json::Value();
}

// The first value of a query parameter, the query read as form data; a
// query that does not parse has no parameters.
std::string queryParam(std::string_view rawQuery, std::string_view name) {
  // For example, with "path=a+b%2Fc&path=x" the parameter "path" gives "a b/c": the first match
  // wins and "+" decodes to a blank. A key present without "=" gives an empty string, the same as
  // an absent one.
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return {};
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  for (auto p : *params) {
    if (p.key.decode(form) == name) return p.has_value ? p.value.decode(form) : std::string();
  }
  return {};
}

Reply logs(Call c) {
  // Reads at most the last 220 lines. Any read failure turns into a 503 with a fixed message.
  auto lines = co_await offload(Pool::files, [&] { return readLastLines(c.server.serviceLog, 220); });
  if (!lines) co_return c.refuse(503, "service log unavailable");
  c.ok(stringList(*lines));
}

Reply auditTrail(Call c) {
  auto lines = co_await offload(Pool::files, [&] { return readLastLines(c.server.auditPath, 100); });
  if (lines) co_return c.ok(stringList(*lines));
  // No audited action yet: the file does not exist.
  if (lines.code() == ErrorCode::notFound) co_return c.ok(json::Array());
  c.refuse(503, "audit unavailable");
}

Reply files(Call c) {
  std::string path = queryParam(c.req.rawQuery(), "path");
  // A missing or empty path falls back to the first configured root, which needs roots to hold at
  // least one entry.
  if (path.empty()) path = c.server.roots.front();
  FileArgs fileArgs;
  fileArgs.path = path;
  std::string args = json::encodeRecord(fileArgs);
  auto listing =
      co_await offload(Pool::files, [&] { return c.server.files("files.list", args); });
  // The files tool's own message goes back as the 400 text, and a successful reply echoes the path
  // that was listed.
  if (!listing) co_return c.refuse(400, listing.message());
  c.ok(json::Object{{"entries", std::move(*listing)}, {"path", path}});
}

Reply tools(Call c) {
  // api::tools builds a complete reply. adopt takes its status and body and lets its headers
  // override the security defaults of the same name.
  adopt(c.res, api::tools(c.server, c.req));
  co_return;
}

Reply docker(Call c) {
  auto list = co_await offload(Pool::slow, [&] { return c.server.dockerTool("docker.list", {}); });
  // Every failure of the listing, whatever its cause, gives the same 503.
  if (!list) co_return c.refuse(503, "Docker unavailable to package user");
  c.ok(std::move(*list));
}

Reply status(Call c) {
  // All fields are gathered in one slow-pool job, since configInfo may wait on the relay lock.
  // Each configMember call takes its own snapshot, so the four relay fields can come from
  // different moments.
  auto st = co_await offload(Pool::slow, [&]() -> Result<json::Value> {
    auto system = systemInfo();
    if (!system) return system.error();
    json::Object o;
    o["version"] = kVersion;
    o["system"] = std::move(*system);
    o["serviceRunning"] = true;
    o["relayConnected"] = configMember(c.relay(), "relayConnected");
    o["paired"] = configMember(c.relay(), "paired");
    o["deviceId"] = configMember(c.relay(), "deviceId");
    o["serverUrl"] = configMember(c.relay(), "serverUrl");
    o["roots"] = stringList(c.server.roots);
    o["dockerActionsEnabled"] = c.server.dockerActionsEnabled();
    return json::Value(std::move(o));
  });
  // Only a failure of systemInfo reaches this refusal. Relay fields that are absent come back as
  // empty values.
  if (!st) co_return c.refuse(500, "system status unavailable");
  c.ok(std::move(*st));
}

Reply pair(Call c) {
  auto rec = co_await readChange<PairRequest>(c.req, "invalid pairing request");
  if (!rec) co_return c.refuse(400, rec.message());
  // The deadline is fixed before the job is queued, so time spent waiting for a slow-pool thread
  // counts against the 15 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  auto info = co_await offload(Pool::slow, [&]() -> Result<json::Value> {
    Status paired = c.relay().pair(deadline, rec->code);
    if (!paired) return paired.error();
    (void)c.server.audit("device.pair", "NAS");
    return c.relay().configInfo();
  });
  if (!info) co_return c.refuse(400, info.message());
  c.ok(std::move(*info));
}

Reply dockerAction(Call c) {
  auto rec = co_await readChange<DockerActionRequest>(c.req, "invalid action");
  if (!rec) co_return c.refuse(400, rec.message());
  const std::string& action = rec->action;
  // Only these three actions pass, so the tool name built below is always "docker.start",
  // "docker.stop" or "docker.restart".
  if (action != "start" && action != "stop" && action != "restart") {
    co_return c.refuse(400, "unsupported action");
  }
  std::string args = json::encodeRecord(*rec);
  auto result = co_await offload(
      Pool::slow, [&] { return c.server.dockerTool("docker." + action, args); });
  if (!result) co_return c.refuse(400, result.message());
  c.ok(std::move(*result));
}

Reply serverAddress(Call c) {
  auto rec = co_await readChange<ServerURLRequest>(c.req, "invalid server address");
  if (!rec) co_return c.refuse(400, rec.message());
  auto info = co_await offload(Pool::slow, [&]() -> Result<json::Value> {
    Status saved = c.relay().updateServer(rec->serverUrl);
    if (!saved) return saved.error();
    // Recorded as submitted, also when the address was already in force.
    (void)c.server.audit("settings.server-url", rec->serverUrl);
    return c.relay().configInfo();
  });
  if (!info) co_return c.refuse(400, info.message());
  c.ok(std::move(*info));
}

Reply dockerActionsSetting(Call c) {
  auto rec = co_await readChange<DockerActionsSettingRequest>(c.req, "invalid setting");
  if (!rec) co_return c.refuse(400, rec.message());
  const bool enabled = rec->enabled;
  // Nothing is reset or audited unless the setting was persisted first. An audit failure is only
  // logged, and the request still succeeds.
  bool persisted = co_await offload(Pool::slow, [&] {
    if (!c.server.setDockerActions(enabled)) return false;
    // The relay announces its catalog when it connects: drop the live
    // connection so that the next one lists the tools allowed now.
    c.relay().resetConnection();
    if (Status s = c.server.audit("settings.docker-actions", enabled ? "true" : "false"); !s) {
      logLine("settings audit error: " + s.message());
    }
    return true;
  });
  if (!persisted) co_return c.refuse(500, "could not persist setting");
  // The reply echoes the requested value rather than reading the setting back.
  c.ok(json::Object{{"enabled", enabled}});
}

// Where MCP clients on the NAS connect; the token is never shown here.
Reply mcpEndpoint(Call c) {
  c.ok(json::Object{{"url", "http://127.0.0.1:" + std::to_string(c.server.localPort) + "/mcp"}});
  co_return;
}

using Endpoint = std::pair<std::string_view, Reply (*)(Call)>;

// Paths must match exactly, so a trailing slash as in "/api/logs/" gives 404.
constexpr std::array<Endpoint, 7> kGet = {{
    {"/api/logs", logs},
    {"/api/audit", auditTrail},
    {"/api/files", files},
    {"/api/tools", tools},
    {"/api/docker", docker},
    {"/api/status", status},
    {"/api/mcp", mcpEndpoint},
}};

// Every POST endpoint reads its body through readChange and is reached only after the same-origin
// check in gatewayAPI.
constexpr std::array<Endpoint, 4> kPost = {{
    {"/api/pair", pair},
    {"/api/docker/action", dockerAction},
    {"/api/settings/server", serverAddress},
    {"/api/settings/docker-actions", dockerActionsSetting},
}};

// A linear scan over a small table; nullptr means no endpoint serves the path.
template <std::size_t N>
Reply (*lookup(const std::array<Endpoint, N>& table, std::string_view path))(Call) {
  for (const auto& [p, fn] : table) {
    if (p == path) return fn;
  }
  return nullptr;
}

}  // namespace

boost::asio::awaitable<void> gatewayAPI(Server& server, http::Response& res, http::Request& req,
                                        std::string_view gatewayPath) {
  Call c{server, res, req};
  const std::string_view method = req.method();
  // HEAD and every other method reach the 405 below, even on a known GET path.
  if (method == "GET") {
    if (auto fn = lookup(kGet, gatewayPath)) {
      co_await fn(c);
      co_return;
    }
    co_return c.refuse(404, "unknown endpoint");
  }
  if (method == "POST") {
    // Checked before the path: a forged request learns nothing about it.
    if (!sameOriginMutation(req)) co_return c.refuse(403, "origin verification failed");
    if (auto fn = lookup(kPost, gatewayPath)) {
      co_await fn(c);
      co_return;
    }
    co_return c.refuse(404, "unknown endpoint");
  }
  c.refuse(405, "method not allowed");
}

}  // namespace qav::gateway
