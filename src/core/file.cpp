#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/syserr.h"

namespace qav {
namespace {

Status writeAll(int fd, const std::string& name, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", name, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

// The directory holding `path` ("." for a bare name).
std::string parentDir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Status replaceFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW and fchmod: a planted link or a stale temporary file of a
  // wider mode must not redirect the write or widen access.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return pathError("open", tmp, errno);
  Status written = ::fchmod(fd, 0600) == 0 ? writeAll(fd, tmp, data) : pathError("chmod", tmp, errno);
  // Durable before the rename, so a power cut leaves the old file or the new one.
  if (written && ::fsync(fd) != 0) written = pathError("sync", tmp, errno);
  if (::close(fd) != 0 && written) written = pathError("close", tmp, errno);
  if (!written) return written;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return pathError("rename", tmp + " " + path, err);
  }
  // The new file is in place; a failed flush of the directory only risks
  // the old name coming back after a power cut, so it is not reported as a
  // failure the caller would have to undo.
  const int dir = ::open(parentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Ok{};
}

}  // namespace qav
