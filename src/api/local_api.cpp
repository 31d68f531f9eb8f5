/*
 * Serves the local listener. localHandler routes by exact path: "/healthz" answers without a
 * token, while "/v1/tools", "/v1/execute" and "/mcp" first pass the bearer check. For
 * "/v1/execute", the body is read up to kMaxBody, bound to ExecuteRequest with unknown keys
 * refused, and checked to hold a single JSON value. The tool name is then mapped to a kind:
 * system.info runs inline, and file and Docker tools run on worker pools through offload. Each
 * failure becomes an error reply with its own status.
 */
#include "api/local_api.h"

#include <openssl/crypto.h>

#include <boost/asio/awaitable.hpp>

#include "api/mcp.h"
#include "core/blocking.h"
#include "http/envelope.h"
#include "json/args.h"

namespace qav::api {
namespace {

namespace asio = boost::asio;

// 2 MiB. A longer body comes back flagged tooLarge, and the stream then reports "http: request
// body too large" as its error.
constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

// The body of "/v1/execute".
struct ExecuteRequest {
  std::string tool;
  json::Raw args;
  static constexpr auto jsonFields = std::make_tuple(json::field("tool", &ExecuteRequest::tool),
                                                     json::field("args", &ExecuteRequest::args));
};

// The bearer check: "Bearer " removed once when present, then a constant-time
// comparison with the token.
bool authorized(const Server& server, const http::Request& req) {
  std::string_view given = req.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // The prefix is stripped only when present, so a header without it is compared whole against the
  // token.
  if (given.substr(0, prefix.size()) == prefix) given.remove_prefix(prefix.size());
  // The length test must come first because CRYPTO_memcmp compares a fixed count of bytes from
  // both sides; a missing header is empty and fails here against any non-empty token.
  if (given.size() != server.token.size()) return false;
  return CRYPTO_memcmp(given.data(), server.token.data(), given.size()) == 0;
}

// The health reply never changes: written once, copied for each request.
http::Response health() {
  // A function-local static, built on the first call; later calls only copy its headers and body.
  static const http::Response once = [] {
    json::Object data;
    data["service"] = kServiceName;
    data["version"] = kVersion;
    return http::replyOk(std::move(data));
  }();
  http::Response res;
  res.headers = once.headers;
  res.body = once.body;
  return res;
}

enum class ToolKind { none, systemInfo, files, docker };

// Does not consult dockerActionsEnabled, unlike tools(): the three Docker actions are always
// recognised here and handed to server.dockerTool.
ToolKind lookup(std::string_view tool) {
  if (tool == "system.info") return ToolKind::systemInfo;
  if (tool == "files.list" || tool == "files.read" || tool == "files.write") return ToolKind::files;
  if (tool == "docker.list" || tool == "docker.start" || tool == "docker.stop" ||
      tool == "docker.restart") {
    return ToolKind::docker;
  }
  return ToolKind::none;
}

asio::awaitable<http::Response> execute(const Server& server, http::Request& req) {
  if (req.method() != "POST") co_return http::replyError(405, "method not allowed");
  http::Body body = co_await req.readBody(kMaxBody);
  json::Stream stream(body.data, body.tooLarge ? "http: request body too large" : "");
  ExecuteRequest call;
  if (Status s = stream.next(call, json::Unknown::refuse); !s) {
    co_return http::replyError(400, "invalid request: " + s.message());
  }
  if (!stream.atCleanEnd()) co_return http::replyError(400, "multiple JSON values");

  // A placeholder that every non-none case overwrites; ToolKind::none returns 404 before it could
  // be used.
  Result<json::Value> result = fail("unknown tool");
  switch (lookup(call.tool)) {
    case ToolKind::none:
      co_return http::replyError(404, "unknown tool");
    case ToolKind::systemInfo:
      result = systemInfo();
      break;
    case ToolKind::files:
      // The lambda captures call and server by reference; the coroutine frame holding them stays
      // suspended until offload resumes it with the result.
      result = co_await offload(Pool::files,
                                [&] { return server.files(call.tool, call.args.text); });
      break;
    case ToolKind::docker:
      result = co_await offload(Pool::slow,
                                [&] { return server.dockerTool(call.tool, call.args.text); });
      break;
  }
  // Any tool failure, whatever its cause, is a 400 carrying the tool's own message.
  if (!result) co_return http::replyError(400, result.message());
  co_return http::replyOk(std::move(*result));
}

}  // namespace

http::Response tools(const Server& server, const http::Request& req) {
  if (req.method() != "GET") return http::replyError(405, "method not allowed");
  // docker.list is always listed, and the three actions only while dockerActionsEnabled() holds.
  json::Array names{"system.info", "files.list", "files.read", "files.write", "docker.list"};
  if (server.dockerActionsEnabled()) {
    names.emplace_back("docker.start");
    names.emplace_back("docker.stop");
    names.emplace_back("docker.restart");
  }
  json::Array roots;
  for (const auto& r : server.roots) roots.emplace_back(r);
  json::Object data;
  data["tools"] = std::move(names);
  data["filesystemRoots"] = std::move(roots);
  data["dockerActionsEnabled"] = server.dockerActionsEnabled();
  return http::replyOk(std::move(data));
}

http::Handler localHandler(const Server& server) {
  // Captures server by reference, so the Server must outlive every request this handler serves.
  // Any other path gets notFound().
  return [&server](http::Request& req) -> asio::awaitable<http::Response> {
    const std::string& path = req.path();
    if (path == "/healthz") co_return health();
    if (path == "/v1/tools") {
      if (!authorized(server, req)) co_return http::replyError(401, "unauthorized");
      co_return tools(server, req);
    }
    if (path == "/v1/execute") {
      if (!authorized(server, req)) co_return http::replyError(401, "unauthorized");
      co_return co_await execute(server, req);
    }
    if (path == "/mcp") {
      if (!authorized(server, req)) co_return http::replyError(401, "unauthorized");
      co_return co_await mcp::serve(server, req);
    }
    co_return http::notFound();
  };
}

}  // namespace qav::api
