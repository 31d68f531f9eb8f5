// The NAS tools as MCP tools: their descriptors, the operation behind each
// name, and the shape of a tools/call result. Only translation lives here;
// every rule (confinement, limits, audit, the Docker switch) stays in the
// tool operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/blocking.h"
#include "core/result.h"
#include "json/json.h"
#include "tools/server.h"

namespace qav::mcp {

struct Tool;

// The tools/list "tools" array, built afresh: the Docker mutations appear
// only while Docker actions are enabled.
json::Array toolList(const Server& server);

// The tool behind an MCP name, nullptr for an unknown name. The Docker
// mutations are found whatever the switch says; their operation refuses.
const Tool* findTool(std::string_view name);

// Where a call of the tool runs: none for calls quick enough to run inline.
std::optional<Pool> toolPool(const Tool& tool);

// Runs the tool's operation with the call's raw "arguments" (empty when
// absent). May block.
Result<json::Value> runTool(const Server& server, const Tool& tool, std::string_view args);

// The tools/call result for the operation's outcome: a text block and
// "structuredContent" on success, "isError" with the message on failure.
json::Object callResult(const Tool& tool, std::string_view args, Result<json::Value> outcome);

}  // namespace qav::mcp
