// The NAS tools as MCP tools: their descriptors, the operation behind each
// name, and the shape of a tools/call result. Only translation lives here;
// every rule (confinement, limits, audit, the Docker switch) stays in the
// tool operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One content block of a tools/call result: "text", or "resource" with an
// embedded blob.
struct ContentBlock {
  std::string type;
  json::Written text;    // text blocks only: the text as a JSON string
  json::Value resource;  // resource blocks only
  static constexpr auto jsonFields =
      std::make_tuple(json::field("type", &ContentBlock::type),
                      json::field("text", &ContentBlock::text, json::omitEmpty),
                      json::field("resource", &ContentBlock::resource, json::omitEmpty));
};

struct CallResult {
  std::vector<ContentBlock> content;
  json::Written structuredContent;  // always an object when present
  bool isError = false;
  std::string resultType;  // "complete" on the stateless revision
  static constexpr auto jsonFields =
      std::make_tuple(json::field("content", &CallResult::content),
                      json::field("structuredContent", &CallResult::structuredContent, json::omitEmpty),
                      json::field("isError", &CallResult::isError, json::omitEmpty),
                      json::field("resultType", &CallResult::resultType, json::omitEmpty));
};

// The tools/call result for the operation's outcome: a text block and
// "structuredContent" on success, "isError" with the message on failure.
CallResult callResult(const Tool& tool, std::string_view args, Result<json::Value> outcome);

}  // namespace qav::mcp
