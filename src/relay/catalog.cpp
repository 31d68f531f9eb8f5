/*
 * Builds the tool list offered to the relay and routes relay method names to the Server's
 * operations. toolCatalog gives each entry an input schema from schema() and annotations from
 * hints(). execute maps the same names onto systemInfo, Server::files and Server::dockerTool.
 * toolPool picks where a call runs from the name's prefix alone. kDockerActions is expanded the
 * same way in the catalog and in execute, so the action names match in both.
 */
#include "relay/catalog.h"

#include "tools/server.h"

namespace qav {

namespace {

// An empty argument gives an object schema with no properties and an empty required list. "path"
// gives properties {"path":{"type":"string"}} and required ["path"]. additionalProperties false
// rejects any other member.
json::Value schema(std::string_view argument) {
  json::Object properties;
  json::Array required;
  if (!argument.empty()) {
    properties[argument] = json::Object{{"type", "string"}};
    required.emplace_back(argument);
  }
  return json::Object{{"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", std::move(required)},
                      {"additionalProperties", false}};
}

// destructiveHint is always the opposite of readOnlyHint; openWorldHint is always false.
json::Value hints(bool readOnly) {
  return json::Object{
      {"readOnlyHint", readOnly}, {"destructiveHint", !readOnly}, {"openWorldHint", false}};
}

constexpr std::string_view kDockerActions[] = {"start", "stop", "restart"};

}  // namespace

std::vector<CatalogEntry> toolCatalog(const Server& service) {
  std::vector<CatalogEntry> tools{
      {"ext_fnos_system_info", "Read NAS system info", schema(""), hints(true)},
      {"ext_fnos_files_list", "List an allowlisted NAS directory", schema("path"), hints(true)},
      {"ext_fnos_files_read", "Read a file as base64 inside allowed roots", schema("path"),
       hints(true)},
      {"ext_fnos_docker_list", "List Docker containers on NAS", schema(""), hints(true)},
  };
  // While Docker actions are disabled, the three action entries are left out, leaving four
  // entries.
  if (!service.dockerActionsEnabled()) return tools;
  for (std::string_view action : kDockerActions) {
    // For example "ext_fnos_docker_restart", described as "Docker restart container".
    tools.push_back({"ext_fnos_docker_" + std::string(action),
                     "Docker " + std::string(action) + " container", schema("containerId"),
                     hints(false)});
  }
  return tools;
}

Result<json::Value> execute(const Server& service, std::string_view method,
                            std::string_view params) {
  if (method == "ext_fnos_system_info") return systemInfo();
  if (method == "ext_fnos_files_list") return service.files("files.list", params);
  if (method == "ext_fnos_files_read") return service.files("files.read", params);
  // The caller's params are dropped: listing takes no argument.
  if (method == "ext_fnos_docker_list") return service.dockerTool("docker.list", "");
  // Action methods are routed here whatever the catalog lists; execute itself never checks
  // dockerActionsEnabled.
  for (std::string_view action : kDockerActions) {
    if (method == "ext_fnos_docker_" + std::string(action))
      return service.dockerTool("docker." + std::string(action), params);
  }
  return fail("unsupported NAS tool");
}

std::optional<Pool> toolPool(std::string_view method) {
  // Every Docker method, listing included, runs on the slow pool. System info and unknown names
  // get no pool and run inline.
  if (method.starts_with("ext_fnos_docker_")) return Pool::slow;
  if (method.starts_with("ext_fnos_files_")) return Pool::files;
  return std::nullopt;
}

}  // namespace qav
