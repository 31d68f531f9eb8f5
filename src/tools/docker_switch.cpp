#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/syserr.h"
#include "tools/server.h"

namespace qav {

namespace {

// Creates (0600) or truncates `path` and writes `bytes` to it.
Status writeWhole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", path, errno);
  Status result;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = pathError("write", path, errno);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && result.ok()) result = pathError("close", path, errno);
  return result;
}

}  // namespace

bool Server::dockerActionsEnabled() const {
  std::shared_lock lock(dockerMu);
  return allowDockerActions;
}

Status Server::setDockerActions(bool enabled) {
  // Held across the file operations: readers never see the switch ahead of the file.
  std::unique_lock lock(dockerMu);
  if (dockerActionsFile.empty()) return fail("runtime Docker settings are not configured");

  std::string tmp = dockerActionsFile + ".tmp";
  if (Status s = writeWhole(tmp, enabled ? "1\n" : "0\n"); !s) return s;
  if (::rename(tmp.c_str(), dockerActionsFile.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return pathError("rename", tmp + " " + dockerActionsFile, err);
  }
  allowDockerActions = enabled;
  return Ok{};
}

}  // namespace qav
