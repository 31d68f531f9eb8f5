#include "api/mcp.h"

#include <boost/beast/http/field.hpp>

#include <charconv>
#include <string>
#include <string_view>

#include "api/mcp_rpc.h"
#include "core/blocking.h"

namespace qav::mcp {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

http::Response toResponse(Reply reply) {
  http::Response res;
  if (reply.body.empty()) {
    res.status = 202;
    return res;
  }
  res.status = reply.status;
  res.headers.set(bhttp::field::content_type, "application/json");
  res.headers.set(bhttp::field::cache_control, "no-store");
  res.body = std::move(reply.body);
  return res;
}

// A refusal before any message is read: a JSON-RPC error without an id.
http::Response refuse(unsigned status, std::string_view message) {
  json::Object error{{"code", -32000}, {"message", message}};
  json::Object body{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", std::move(error)}};
  return toResponse(Reply{status, json::encodeStream(body)});
}

// Browsers send Origin; a page of another site reaching this port through
// DNS rebinding must not get in. Clients that send none are not browsers.
bool originAllowed(const Server& server, const http::Request& req) {
  auto it = req.headers().find("Origin");
  if (it == req.headers().end()) return true;
  const std::string_view origin = it->value();
  char digits[8];
  const std::string_view port(digits, std::to_chars(digits, digits + sizeof digits, server.localPort).ptr - digits);
  for (std::string_view site : {"http://127.0.0.1:", "http://localhost:"}) {
    if (origin.size() == site.size() + port.size() && origin.starts_with(site) && origin.ends_with(port))
      return true;
  }
  return false;
}

}  // namespace

asio::awaitable<http::Response> serve(const Server& server, http::Request& req) {
  if (!originAllowed(server, req)) co_return refuse(403, "Forbidden: origin not allowed");
  if (req.method() != "POST") {
    http::Response res = refuse(405, "Method not allowed");
    res.headers.set(bhttp::field::allow, "POST");
    co_return res;
  }
  Incoming in;
  // The header's text stays where the request keeps it for the whole exchange.
  if (auto it = req.headers().find("MCP-Protocol-Version"); it != req.headers().end())
    in.versionHeader = it->value();
  http::Body body = co_await req.readBody(kMaxBody);
  in.body = body.data;
  in.tooLarge = body.tooLarge;

  auto step = begin(server, in);
  if (auto* reply = std::get_if<Reply>(&step)) co_return toResponse(std::move(*reply));
  PendingCall& call = std::get<PendingCall>(step);
  auto run = [&] { return runTool(server, *call.tool, call.args); };
  if (auto pool = toolPool(*call.tool)) co_return toResponse(finish(call, co_await offload(*pool, run)));
  co_return toResponse(finish(call, run()));
}

}  // namespace qav::mcp
