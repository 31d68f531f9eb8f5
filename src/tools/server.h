// The agent's single state record and the tool operations that every front
// door calls. Each operation takes its inputs and returns a result or an error
// text; it never knows which front door called it.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"

namespace qav {

class DockerClient;
class RelayManager;

inline constexpr std::string_view kServiceName = "qav-fnos-agent";
inline constexpr std::string_view kVersion = "0.3.0";

struct Server {
  // Written once by start-up before any task that reads them starts.
  std::string token;
  std::vector<std::string> roots;
  std::string auditPath;
  std::shared_ptr<DockerClient> docker;
  std::string dockerActionsFile;  // empty: switch fixed for this run
  std::string uiDir;
  std::string serviceLog;
  RelayManager* relay = nullptr;
  unsigned short localPort = 0;  // the local API's bound port (MCP origin check, UI)

  // The Docker-actions switch, only under dockerMu.
  bool allowDockerActions = false;
  mutable std::shared_mutex dockerMu;

  // files.list, files.read, files.write (tools/files.cpp).
  Result<json::Value> files(std::string_view tool, std::string_view args) const;

  // docker.list, docker.start, docker.stop, docker.restart (tools/docker_tool.cpp).
  Result<json::Value> dockerTool(std::string_view tool, std::string_view args) const;
  bool dockerActionsEnabled() const;
  Status setDockerActions(bool enabled);

  // One audit record (tools/audit.cpp).
  Status audit(std::string_view tool, std::string_view target) const;
};

// The Docker Engine client bound to a Unix socket (tools/docker_client.cpp).
std::shared_ptr<DockerClient> newDockerClient(const std::string& socketPath);

// system.info (tools/system_info.cpp).
Result<json::Value> systemInfo();

// The approved roots from QAV_ALLOWED_ROOTS (tools/roots.cpp).
Result<std::vector<std::string>> allowedRoots(std::string_view value);

// The last n lines of a log file, oldest first (tools/log_tail.cpp).
Result<std::vector<std::string>> readLastLines(const std::string& path, int n);

}  // namespace qav
