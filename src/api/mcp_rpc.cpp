/*
 * Turns one JSON-RPC message body into a reply in two stages. begin checks the version header, the
 * size, the shape, "jsonrpc", "id" and "method". It answers every method except "tools/call"
 * itself, and for that one returns a PendingCall. finish wraps the tool's outcome into the call
 * reply. handle chains both on the calling thread, while the HTTP endpoint may run the tool on a
 * pool between them. Each reply is one JSON object and a line feed; an empty body stands for 202.
 */
#include "api/mcp_rpc.h"

#include <algorithm>
#include <cstdint>

namespace qav::mcp {
namespace {

constexpr std::string_view kStateless = "2026-07-28";
constexpr std::string_view kNewestHandshake = "2025-11-25";
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;
// Both codes lie in the range JSON-RPC reserves for server-defined errors (-32000 to -32099).
constexpr std::int64_t kHeaderMismatch = -32020;
constexpr std::int64_t kUnsupportedVersion = -32022;

// JSON-RPC reads member names exactly; unknown members are ignored.
// The one place where the reader's key matching for JSON-RPC is chosen.
template <class R>
Status readRpc(std::string_view text, R& rec) {
  // Unknown members are skipped, so extensions a client adds do not fail the read.
  return json::decode(text, rec, json::Unknown::skip, json::Keys::exact);
}

// The per-request envelope of the stateless revision.
struct Meta {
  json::Raw protocolVersion;
  static constexpr auto jsonFields =
      std::make_tuple(json::field(kVersionKey, &Meta::protocolVersion));
};

struct Params {
  Meta meta;
  json::Raw protocolVersion;  // initialize
  json::Raw name;             // tools/call
  json::Raw arguments;        // tools/call
  static constexpr auto jsonFields = std::make_tuple(
      json::field("_meta", &Params::meta),
      json::field("protocolVersion", &Params::protocolVersion),
      json::field("name", &Params::name), json::field("arguments", &Params::arguments));
};

// One JSON-RPC message, read in one pass. Raw members keep each value's
// text: "id" is echoed exactly.
struct Message {
  // An empty Raw means the member was absent; a JSON null is kept as the text "null".
  json::Raw jsonrpc;
  json::Raw id;
  json::Raw method;
  Params params;
  json::Raw result;
  json::Raw error;
  static constexpr auto jsonFields = std::make_tuple(
      json::field("jsonrpc", &Message::jsonrpc), json::field("id", &Message::id),
      json::field("method", &Message::method), json::field("params", &Message::params),
      json::field("result", &Message::result), json::field("error", &Message::error));
};

// The same message with "params" unread: tells a message whose params do
// not fit from one that is no message at all.
struct Shape {
  json::Raw jsonrpc;
  json::Raw id;
  json::Raw method;
  json::Raw result;
  json::Raw error;
  static constexpr auto jsonFields = std::make_tuple(
      json::field("jsonrpc", &Shape::jsonrpc), json::field("id", &Shape::id),
      json::field("method", &Shape::method), json::field("result", &Shape::result),
      json::field("error", &Shape::error));
};

struct ErrorObject {
  std::int64_t code = 0;
  std::string message;
  json::Value data;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("code", &ErrorObject::code),
                      json::field("message", &ErrorObject::message),
                      json::field("data", &ErrorObject::data, json::omitEmpty));
};

struct ErrorReply {
  std::string jsonrpc = "2.0";
  json::Raw id;  // empty: written as null
  ErrorObject error;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("jsonrpc", &ErrorReply::jsonrpc),
                      json::field("id", &ErrorReply::id), json::field("error", &ErrorReply::error));
};

struct ResultReply {
  std::string jsonrpc = "2.0";
  json::Raw id;
  json::Value result;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("jsonrpc", &ResultReply::jsonrpc),
                      json::field("id", &ResultReply::id),
                      json::field("result", &ResultReply::result));
};

struct CallReply {
  std::string jsonrpc = "2.0";
  json::Raw id;
  CallResult result;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("jsonrpc", &CallReply::jsonrpc),
                      json::field("id", &CallReply::id), json::field("result", &CallReply::result));
};

// Absent and an explicit null both count as not given.
bool present(const json::Raw& r) { return !r.empty() && r.text != "null"; }

// The string a raw value holds, nullopt when it is not a string. Plain
// ASCII without escapes reads as itself and is viewed where it lies;
// anything else goes through the reader into `spare`.
std::optional<std::string_view> stringOf(const json::Raw& r, std::string& spare) {
  if (r.empty() || r.text.front() != '"') return std::nullopt;
  const std::string_view inner = std::string_view(r.text).substr(1, r.text.size() - 2);
  if (std::all_of(inner.begin(), inner.end(),
                  [](char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '"'; }))
    return inner;
  auto v = json::parse(r.text);
  if (!v || !v->is_string()) return std::nullopt;
  spare.assign(v->get_string());
  return std::string_view(spare);
}

bool supported(std::string_view v) {
  return std::find(std::begin(kVersions), std::end(kVersions), v) != std::end(kVersions);
}

json::Array versionList() {
  json::Array a;
  for (std::string_view v : kVersions) a.emplace_back(v);
  return a;
}

// The id is copied as raw text; an empty id is written as null, as for replies to unreadable
// messages.
Reply errorReply(unsigned status, const json::Raw& id, std::int64_t code, std::string message,
                 json::Value data = nullptr) {
  ErrorReply r;
  r.id = id;
  r.error = ErrorObject{code, std::move(message), std::move(data)};
  std::string body = json::encodeRecord(r);
  body += '\n';
  return Reply{status, std::move(body)};
}

// Under the stateless revision, every plain result also carries "resultType":"complete".
Reply resultReply(const json::Raw& id, json::Object result, bool stateless) {
  if (stateless) result["resultType"] = "complete";
  ResultReply r;
  r.id = id;
  r.result = std::move(result);
  std::string body;
  body.reserve(512);
  json::writeRecord(body, r);
  body += '\n';
  return Reply{200, std::move(body)};
}

// The data member lists every supported version and echoes the one asked for.
Reply unsupportedVersion(const json::Raw& id, std::string_view requested) {
  return errorReply(400, id, kUnsupportedVersion,
                    "Unsupported protocol version: " + std::string(requested),
                    json::Object{{"supported", versionList()}, {"requested", requested}});
}

json::Object serverInfo() { return json::Object{{"name", kServiceName}, {"version", kVersion}}; }

json::Object capabilities() { return json::Object{{"tools", json::Object{{"listChanged", false}}}}; }

json::Object initializeResult(const json::Raw& requested) {
  std::string spare;
  auto v = stringOf(requested, spare);
  std::string_view version = kNewestHandshake;
  // The client's version is echoed only when supported and not the stateless one. Asking for
  // "2026-07-28" or an unknown string yields "2025-11-25".
  if (v && supported(*v) && *v != kStateless) version = *v;
  return json::Object{{"protocolVersion", version},
                      {"capabilities", capabilities()},
                      {"serverInfo", serverInfo()}};
}

json::Object discoverResult() {
  return json::Object{{"supportedVersions", versionList()},
                      {"capabilities", capabilities()},
                      {"ttlMs", 0},
                      {"cacheScope", "private"},
                      {"_meta", json::Object{{"io.modelcontextprotocol/serverInfo", serverInfo()}}}};
}

json::Object listResult(const Server& server, bool stateless) {
  json::Object r{{"tools", toolList(server)}};
  // The list follows the Docker switch, so no client may keep it.
  if (stateless) {
    r["ttlMs"] = 0;
    r["cacheScope"] = "private";
  }
  return r;
}

}  // namespace

std::variant<Reply, PendingCall> begin(const Server& server, const Incoming& in) {
  const json::Raw none;
  // The header is judged before the body is read, so a header of "x" fails with a null id whatever
  // the body holds.
  if (in.versionHeader && !supported(*in.versionHeader))
    return unsupportedVersion(none, *in.versionHeader);
  if (in.tooLarge) return errorReply(413, none, kInvalidRequest, "http: request body too large");

  Message msg;
  bool paramsFit = true;
  // The first pass reads params too. If it fails, a second pass without params tells a message
  // whose params do not fit from a text that is no message at all.
  if (!readRpc(in.body, msg)) {
    Shape shape;
    if (!readRpc(in.body, shape)) {
      // Valid JSON of the wrong shape (a batch, a string) is not a request.
      if (json::parse(in.body)) return errorReply(400, none, kInvalidRequest, "Invalid Request");
      return errorReply(400, none, kParseError, "Parse error");
    }
    // Params stays default-constructed here; paramsFit=false makes a request with an id fail with
    // Invalid params below.
    msg = Message{shape.jsonrpc, shape.id, shape.method, {}, shape.result, shape.error};
    paramsFit = false;
  }
  // spare is shared by jsonrpc, the envelope version and the tool name, each used before the next
  // reuse; method keeps its own buffer because it is consulted to the end.
  std::string spare;
  // A non-string jsonrpc gives nullopt, which is unequal to "2.0" and so is refused.
  if (stringOf(msg.jsonrpc, spare) != "2.0") return errorReply(400, none, kInvalidRequest, "Invalid Request");
  const bool hasId = !msg.id.empty();
  if (hasId) {
    const char c = msg.id.text.front();
    // Only a string or a number may be an id: first character '"', '-' or a digit. null, true,
    // objects and arrays are refused.
    if (c != '"' && c != '-' && (c < '0' || c > '9'))
      return errorReply(400, none, kInvalidRequest, "Invalid Request");
  }
  if (msg.method.empty()) {
    // A client's answer to a request of ours: nothing to say back.
    if (hasId && (!msg.result.empty() || !msg.error.empty())) return Reply{202, {}};
    return errorReply(400, none, kInvalidRequest, "Invalid Request");
  }
  std::string methodSpare;
  const std::optional<std::string_view> method = stringOf(msg.method, methodSpare);
  if (!method) return errorReply(400, none, kInvalidRequest, "Invalid Request");
  // This comes before the params check, so a notification is accepted even when its params do not
  // fit or its method is unknown.
  if (!hasId) return Reply{202, {}};  // notifications are accepted and need no answer
  const json::Raw& id = msg.id;

  // Errors tied to a valid id travel with HTTP 200; transport-level faults use 4xx.
  if (!paramsFit) return errorReply(200, id, kInvalidParams, "Invalid params");
  Params& params = msg.params;
  const Meta& meta = params.meta;

  // The revision: named in the request's envelope (stateless revision), else
  // the 2025 handshake. The header, when sent, must agree with the envelope.
  bool stateless = false;
  // For example, a header of "2025-11-25" with an envelope naming "2026-07-28" fails with
  // kHeaderMismatch. An envelope alone selects that revision, and with neither the handshake
  // revision applies.
  if (present(meta.protocolVersion)) {
    auto claimed = stringOf(meta.protocolVersion, spare);
    if (!claimed) {
      return errorReply(400, id, kInvalidParams,
                        "Invalid _meta envelope: " + std::string(kVersionKey) + " must be a string");
    }
    if (in.versionHeader && *in.versionHeader != *claimed) {
      return errorReply(400, id, kHeaderMismatch,
                        "Bad Request: the MCP-Protocol-Version header names " +
                            std::string(*in.versionHeader) + " but the request names " +
                            std::string(*claimed));
    }
    if (!supported(*claimed)) return unsupportedVersion(id, *claimed);
    stateless = *claimed == kStateless;
  } else if (in.versionHeader == kStateless) {
    return errorReply(400, id, kInvalidParams,
                      "Invalid params: protocol revision 2026-07-28 needs the per-request "
                      "envelope key " +
                          std::string(kVersionKey));
  }

  // Under the stateless revision, initialize falls through to Method not found.
  if (*method == "initialize" && !stateless)
    return resultReply(id, initializeResult(params.protocolVersion), false);
  // Discovery always carries resultType, whichever revision the request named.
  if (*method == "server/discover") return resultReply(id, discoverResult(), true);
  if (*method == "ping") return resultReply(id, {}, stateless);
  if (*method == "tools/list") return resultReply(id, listResult(server, stateless), stateless);
  if (*method != "tools/call") return errorReply(200, id, kMethodNotFound, "Method not found");

  auto name = stringOf(params.name, spare);
  const Tool* tool = name ? findTool(*name) : nullptr;
  if (!tool) return errorReply(200, id, kInvalidParams, "unknown tool");
  // Absent arguments are the tool's to judge; anything but an object is not.
  if (!params.arguments.empty() && params.arguments.text.front() != '{')
    return errorReply(200, id, kInvalidParams, "arguments must be an object");
  // The arguments text is moved out, since params is not read again.
  return PendingCall{tool, std::move(params.arguments.text), id, stateless};
}

Reply finish(const PendingCall& call, Result<json::Value> outcome) {
  CallReply r{"2.0", call.id, callResult(*call.tool, call.args, std::move(outcome))};
  if (call.stateless) r.result.resultType = "complete";
  // The written parts and room for the envelope around them: one allocation.
  std::size_t size = 256 + r.result.structuredContent.text.size();
  for (const ContentBlock& b : r.result.content) size += b.text.text.size();
  std::string body;
  body.reserve(size);
  json::writeRecord(body, r);
  body += '\n';
  return Reply{200, std::move(body)};
}

// Runs the tool on the calling thread, with no pool hand-off.
Reply handle(const Server& server, const Incoming& in) {
  auto step = begin(server, in);
  if (auto* reply = std::get_if<Reply>(&step)) return std::move(*reply);
  auto& call = std::get<PendingCall>(step);
  return finish(call, runTool(server, *call.tool, call.args));
}

}  // namespace qav::mcp
