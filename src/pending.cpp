// Weak stand-ins for operations whose own files have not landed yet; each
// real definition replaces its stand-in at link time.
#include "tools/server.h"

namespace qav {

// The weak attribute lets a non-weak definition of the same function, if the link has one, be
// chosen over each definition marked with it.
#define QAV_PENDING __attribute__((weak))

QAV_PENDING Result<json::Value> Server::files(std::string_view, std::string_view) const {
  return fail("unsupported filesystem tool");
}
QAV_PENDING Result<json::Value> Server::dockerTool(std::string_view tool, std::string_view) const {
  // Only "docker.list" skips the actions check; either way the call fails.
  if (tool != "docker.list" && !dockerActionsEnabled()) return fail("Docker mutations disabled by administrator");
  return fail("Docker access failed: no client");
}
QAV_PENDING bool Server::dockerActionsEnabled() const {
  // A shared lock on dockerMu, so concurrent readers of the flag do not block one another.
  std::shared_lock lock(dockerMu);
  return allowDockerActions;
}
QAV_PENDING Status Server::setDockerActions(bool) { return fail("runtime Docker settings are not configured"); }
QAV_PENDING Status Server::audit(std::string_view, std::string_view) const { return fail("audit unavailable: pending"); }
QAV_PENDING Result<json::Value> systemInfo() {
  json::Object o;
  o["hostname"] = "pending";
  o["os"] = "linux";
  return json::Value(std::move(o));
}
QAV_PENDING Result<std::vector<std::string>> allowedRoots(std::string_view value) {
  // An empty value fails start-up. Any other text becomes the single root as it is, unsplit:
  // "/a:/b" gives one entry "/a:/b".
  if (value.empty()) return fail("QAV_ALLOWED_ROOTS is required; no unrestricted filesystem access");
  return std::vector<std::string>{std::string(value)};
}
QAV_PENDING Result<std::vector<std::string>> readLastLines(const std::string&, int) { return fail("no log path"); }
// main stores this null result as server->docker.
QAV_PENDING std::shared_ptr<DockerClient> newDockerClient(const std::string&) { return nullptr; }

}  // namespace qav
