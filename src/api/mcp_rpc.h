// The MCP endpoint's JSON-RPC half: one message body in, one reply out, with
// no HTTP in sight (the HTTP half is api/mcp.cpp). A tools/call stops half
// way so that its operation can run where it may block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/mcp_tools.h"
#include "json/json.h"
#include "tools/server.h"

namespace qav::mcp {

// Protocol revisions served: the 2025 handshake ones, then the stateless one.
inline constexpr std::string_view kVersions[] = {"2025-06-18", "2025-11-25", "2026-07-28"};

// HTTP status and body. An empty body means 202 Accepted (a notification or
// a client's response).
struct Reply {
  unsigned status = 200;
  std::string body;
};

// A tools/call waiting for its operation.
struct PendingCall {
  const Tool* tool = nullptr;
  std::string args;  // the raw "arguments", empty when absent
  json::Raw id;
  bool stateless = false;  // 2026-07-28: results carry "resultType"
};

// What the HTTP half knows of the exchange.
struct Incoming {
  std::optional<std::string_view> versionHeader;  // MCP-Protocol-Version
  std::string_view body;
  bool tooLarge = false;  // the body went past its limit
};

// Answers the message at once, or hands back the tools/call to run.
std::variant<Reply, PendingCall> begin(const Server& server, const Incoming& in);
// The reply to a tools/call, from its operation's outcome.
Reply finish(const PendingCall& call, Result<json::Value> outcome);
// Both halves, the operation run in place (tests and fuzzing).
Reply handle(const Server& server, const Incoming& in);

}  // namespace qav::mcp
