#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/dates.h"
#include "core/syserr.h"
#include "tools/server.h"
#include "tools/unique_fd.h"

namespace qav {

Status Server::audit(std::string_view tool, std::string_view target) const {
  // Opened anew per record: a rotated or removed log is picked up at once.
  UniqueFd fd(::open(auditPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return wrap("audit unavailable", pathError("open", auditPath, errno), ErrorCode::unavailable);
  }

  json::Object record;
  record["target"] = target;
  record["time"] = rfc3339Fraction(std::chrono::system_clock::now());
  record["tool"] = tool;
  const std::string line = json::encodeStream(json::Value(std::move(record)));

  // One append-mode write per record keeps concurrent records whole.
  ssize_t n = ::write(fd.get(), line.data(), line.size());
  if (n < 0) return pathError("write", auditPath, errno);
  if (static_cast<std::size_t>(n) != line.size()) {
    return pathError("write", auditPath, "short write", ErrorCode::unavailable);
  }
  return Ok{};
}

}  // namespace qav
