#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/file.h"
#include "tools/server.h"

namespace qav {

bool Server::dockerActionsEnabled() const {
  std::shared_lock lock(dockerMu);
  return allowDockerActions;
}

Status Server::setDockerActions(bool enabled) {
  // Held across the file operations: readers never see the switch ahead of the file.
  std::unique_lock lock(dockerMu);
  if (dockerActionsFile.empty()) {
    return fail("runtime Docker settings are not configured", ErrorCode::unavailable);
  }
  if (Status s = replaceFile(dockerActionsFile, enabled ? "1\n" : "0\n"); !s) return s;
  allowDockerActions = enabled;
  return Ok{};
}

}  // namespace qav
