#include <string>
#include <string_view>

#include "json/args.h"
#include "tools/container_id.h"
#include "tools/docker_client.h"
#include "tools/server.h"

namespace qav {

namespace {

struct ContainerArgs {
  std::string containerId;
  static constexpr auto jsonFields = std::make_tuple(json::field("containerId", &ContainerArgs::containerId));
};

constexpr std::string_view kToolPrefix = "docker.";

// The action named by the tool, or nothing when it is not one of the three.
std::string_view actionOf(std::string_view tool) {
  std::string_view action = tool;
  if (action.starts_with(kToolPrefix)) action.remove_prefix(kToolPrefix.size());
  if (action == "start" || action == "stop" || action == "restart") return action;
  return {};
}

}  // namespace

Result<json::Value> Server::dockerTool(std::string_view tool, std::string_view args) const {
  if (tool == "docker.list") return docker->invoke("GET", "/containers/json?all=1");

  if (!dockerActionsEnabled()) {
    return fail("Docker mutations disabled by administrator", ErrorCode::denied);
  }

  ContainerArgs a;
  if (Status s = json::decodeArgs(args, a); !s) return s.error();
  if (!validContainerId(a.containerId)) return fail("invalid containerId", ErrorCode::invalid);
  std::string_view action = actionOf(tool);
  if (action.empty()) return fail("unsupported Docker action", ErrorCode::invalid);

  if (Status s = audit(tool, a.containerId); !s) return s.error();

  // The id needs no escaping: the pattern admits only path-safe characters.
  std::string path = "/containers/" + a.containerId + "/" + std::string(action);
  if (action != "start") path += "?t=10";
  return docker->invoke("POST", path);
}

}  // namespace qav
