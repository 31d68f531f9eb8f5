#include "api/mcp_tools.h"

#include <boost/url/url.hpp>

#include <initializer_list>
#include <span>

#include "json/args.h"
#include "json/text.h"
#include "tools/base64.h"

namespace qav::mcp {

enum class Op { systemInfo, files, docker };

// One argument of a tool's input schema.
struct Property {
  std::string_view name;
  std::string_view type;  // JSON Schema type
  std::string_view description;
  bool required = false;
};

struct Tool {
  std::string_view name;       // MCP name, e.g. "files_read"
  std::string_view operation;  // the tool operation's own name, e.g. "files.read"
  Op op;
  bool dockerAction;           // listed only while Docker actions are enabled
  std::string_view title;
  std::string_view description;
  std::span<const Property> properties;
  bool readOnly;
  bool idempotent;
  // Not a JSON array: the listing's key in structuredContent, which must be an object.
  std::string_view listKey = {};
};

namespace {

constexpr Property kPath{"path", "string", "Absolute path inside an approved directory", true};
constexpr Property kPathOnly[] = {kPath};
constexpr Property kRead[] = {
    kPath,
    {"maxBytes", "integer",
     "Largest file size accepted, in bytes: 0 or less means 262144, at most 1048576"}};
constexpr Property kWrite[] = {
    kPath,
    {"content", "string", "New content as text, written as UTF-8 bytes (instead of contentBase64)"},
    {"contentBase64", "string", "New content as standard base64 bytes (instead of content)"},
    {"overwrite", "boolean", "Replace the file when it exists (default false: refuse)"}};
constexpr Property kContainer[] = {
    {"containerId", "string", "Container name or id", true}};

constexpr Tool kTools[] = {
    {"system_info", "system.info", Op::systemInfo, false, "NAS system information",
     "Read the NAS host name, operating system, time and uptime", {}, true, true},
    {"files_list", "files.list", Op::files, false, "List a directory",
     "List a directory inside an approved directory (at most 500 entries)", kPathOnly, true, true,
     "entries"},
    {"files_read", "files.read", Op::files, false, "Read a file",
     "Read a file inside an approved directory: its text when valid UTF-8, else its bytes",
     kRead, true, true},
    {"files_write", "files.write", Op::files, false, "Write a file",
     "Create or replace a file inside an approved directory; every write is audited", kWrite,
     false, false},
    {"docker_list", "docker.list", Op::docker, false, "List containers",
     "List the Docker containers on the NAS", {}, true, true, "containers"},
    {"docker_start", "docker.start", Op::docker, true, "Start a container",
     "Start a Docker container on the NAS; audited", kContainer, false, false},
    {"docker_stop", "docker.stop", Op::docker, true, "Stop a container",
     "Stop a Docker container on the NAS; audited", kContainer, false, false},
    {"docker_restart", "docker.restart", Op::docker, true, "Restart a container",
     "Restart a Docker container on the NAS; audited", kContainer, false, false},
};

json::Object descriptor(const Tool& t) {
  json::Object properties;
  json::Array required;
  for (const Property& p : t.properties) {
    properties[p.name] = json::Object{{"type", p.type}, {"description", p.description}};
    if (p.required) required.emplace_back(p.name);
  }
  json::Object schema{{"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", std::move(required)},
                      {"additionalProperties", false}};
  json::Object hints{{"readOnlyHint", t.readOnly},
                     {"destructiveHint", !t.readOnly},
                     {"idempotentHint", t.idempotent},
                     {"openWorldHint", false}};
  return json::Object{{"name", t.name},
                      {"title", t.title},
                      {"description", t.description},
                      {"inputSchema", std::move(schema)},
                      {"annotations", std::move(hints)}};
}

bool present(const json::Raw& r) { return !r.empty() && r.text != "null"; }

// files_write's arguments as the MCP door accepts them: the content as text
// or as base64. Raw members keep each value's text for the files tool, which
// reads them by its own rules.
struct WriteArgs {
  json::Raw path;
  json::Raw maxBytes;
  json::Raw content;
  json::Raw contentBase64;
  json::Raw overwrite;
  static constexpr auto jsonFields =
      std::make_tuple(json::field("path", &WriteArgs::path, json::omitEmpty),
                      json::field("maxBytes", &WriteArgs::maxBytes, json::omitEmpty),
                      json::field("content", &WriteArgs::content, json::omitEmpty),
                      json::field("contentBase64", &WriteArgs::contentBase64, json::omitEmpty),
                      json::field("overwrite", &WriteArgs::overwrite, json::omitEmpty));
};

struct WriteText {
  std::string content;
  static constexpr auto jsonFields = std::make_tuple(json::field("content", &WriteText::content));
};

// The files.write arguments for an MCP call: unchanged unless the content
// came as text, which becomes "contentBase64".
Result<std::string> writeArgs(std::string_view args) {
  WriteArgs w;
  // Arguments that do not read pass on unchanged: the files tool reports them.
  if (!json::decode(args, w)) return std::string(args);
  if (present(w.content) && present(w.contentBase64))
    return fail("content and contentBase64 given together");
  if (!present(w.content)) return std::string(args);
  WriteText text;
  if (Status s = json::decodeArgs(args, text); !s) return s.error();
  w.content = {};
  w.contentBase64.text = json::encode(json::Value(base64Encode(text.content)));
  return json::encodeRecord(w);
}

bool validUtf8(std::string_view s) { return json::detail::validPrefix(s) == s.size(); }

struct PathArg {
  std::string path;
  static constexpr auto jsonFields = std::make_tuple(json::field("path", &PathArg::path));
};

ContentBlock textBlock(std::string_view text) {
  ContentBlock b;
  b.type = "text";
  json::writeString(b.text.text, text);
  return b;
}

// The same block for a text the writer wrote, which needs no second look at
// every byte.
ContentBlock textBlock(const json::Written& text) {
  ContentBlock b;
  b.type = "text";
  json::writeAsString(b.text.text, text);
  return b;
}

// files_read: the file's own text when it is valid UTF-8, else an embedded
// binary resource; the size in structuredContent either way.
CallResult readResult(std::string_view args, json::Value result) {
  json::Object* o = result.if_object();
  json::Value* b64 = o ? o->if_contains("contentBase64") : nullptr;
  json::Value* size = o ? o->if_contains("size") : nullptr;
  Result<std::string> bytes = b64 && b64->is_string()
                                  ? base64Decode(std::string_view(b64->get_string()))
                                  : Result<std::string>(fail("no content"));
  CallResult out;
  if (bytes && validUtf8(*bytes)) {
    out.content.push_back(textBlock(*bytes));
  } else {
    PathArg p;
    (void)json::decode(args, p);  // the call succeeded, so the path read
    boost::urls::url uri("file://");
    uri.set_path(p.path);
    json::Object resource{{"uri", uri.buffer()},
                          {"mimeType", "application/octet-stream"},
                          {"blob", b64 ? *b64 : json::Value("")}};
    ContentBlock& b = out.content.emplace_back();
    b.type = "resource";
    b.resource = std::move(resource);
  }
  out.structuredContent = json::written(json::Object{{"size", size ? *size : json::Value(0)}});
  return out;
}

}  // namespace

json::Array toolList(const Server& server) {
  const bool actions = server.dockerActionsEnabled();
  json::Array tools;
  for (const Tool& t : kTools) {
    if (t.dockerAction && !actions) continue;
    tools.emplace_back(descriptor(t));
  }
  return tools;
}

const Tool* findTool(std::string_view name) {
  for (const Tool& t : kTools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::optional<Pool> toolPool(const Tool& tool) {
  switch (tool.op) {
    case Op::systemInfo: return std::nullopt;
    case Op::files: return Pool::files;
    case Op::docker: return Pool::slow;
  }
  return std::nullopt;
}

Result<json::Value> runTool(const Server& server, const Tool& tool, std::string_view args) {
  switch (tool.op) {
    case Op::systemInfo:
      return systemInfo();
    case Op::docker:
      return server.dockerTool(tool.operation, args);
    case Op::files:
      if (tool.operation != "files.write") return server.files(tool.operation, args);
      auto translated = writeArgs(args);
      if (!translated) return translated.error();
      return server.files(tool.operation, *translated);
  }
  return fail("unknown tool");
}

CallResult callResult(const Tool& tool, std::string_view args, Result<json::Value> outcome) {
  CallResult out;
  if (!outcome) {
    out.content.push_back(textBlock(outcome.message()));
    out.isError = true;
    return out;
  }
  if (tool.operation == "files.read") return readResult(args, std::move(*outcome));
  json::Value& value = *outcome;
  if (!tool.listKey.empty()) value = json::Object{{tool.listKey, std::move(value)}};
  // Written once: the text block and structuredContent carry the same bytes.
  json::Written result = json::written(value);
  out.content.push_back(textBlock(result));
  // structuredContent must be an object; anything else is given as text only.
  if (value.is_object()) out.structuredContent = std::move(result);
  return out;
}

}  // namespace qav::mcp
